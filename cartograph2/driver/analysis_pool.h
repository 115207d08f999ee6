// Per-file analysis of a walk on worker threads, handed back in walk order.
// Each file's analysis depends on that file alone, so the outcomes (and the
// order the driver consumes them in) are those of a sequential run.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cartograph2/driver/driver.h"
#include "cartograph2/driver/worker_pool.h"
#include "common/grammar.h"

namespace sorvo::cartograph2::driver {

// Worker threads for `files` files when the caller leaves it open: one per
// core this process may run on, at most 8 and never more than the files.
unsigned default_threads(size_t files);

class AnalysisPool {
 public:
  // Offers the files to up to `threads` workers of the process's pool; with
  // one thread or when the pool has no worker, take() analyses inline.
  // `calls_apart` as for classify_deferred.
  AnalysisPool(const std::vector<std::string>& paths, const std::string& base, unsigned threads,
               bool calls_apart = false);
  // Stops the workers after their current file and waits for them.
  ~AnalysisPool();
  AnalysisPool(const AnalysisPool&) = delete;
  AnalysisPool& operator=(const AnalysisPool&) = delete;

  // The outcome of file i; call with i = 0, 1, 2 ... in turn.
  PendingOutcome take(size_t i);

 private:
  void work();

  const std::vector<std::string>& paths_;
  const std::string& base_;
  const bool calls_apart_;
  // Walk indices, largest file first: a big file started last would leave
  // the other workers idle at the end of the run.
  std::vector<size_t> order_;
  std::vector<size_t> size_;  // bytes of each file, by walk index, when on workers
  std::vector<PendingOutcome> slots_;
  std::vector<char> ready_;
  // The slot take() waits for, npos when it waits for none (guarded by mu_):
  // a worker wakes it for that slot alone, not for every file done.
  size_t awaited_ = static_cast<size_t>(-1);
  // The tree pages of files analysed inline.
  std::optional<grammar::TreePageKeeper> inline_pages_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<WorkerRun> workers_;
};

}  // namespace sorvo::cartograph2::driver
