// Per-file analysis of a walk on worker threads, handed back in walk order.
// Each file's analysis depends on that file alone, so the outcomes (and the
// order the driver consumes them in) are those of a sequential run.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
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
  // A pool for files listed one by one while a walk runs: workers start on
  // them in walk order as they come, so the walk's time is not a wait
  // before the analysis. With one thread, or when the process's pool has no
  // worker, take() analyses inline. `calls_apart` as for classify_deferred.
  AnalysisPool(const std::string& base, unsigned threads, bool calls_apart = false);
  // The files of a finished walk.
  AnalysisPool(const std::vector<std::string>& paths, const std::string& base, unsigned threads,
               bool calls_apart = false);
  // Stops the workers after their current file and waits for them.
  ~AnalysisPool();
  AnalysisPool(const AnalysisPool&) = delete;
  AnalysisPool& operator=(const AnalysisPool&) = delete;

  // The next file of the walk.
  void list(std::string path);
  // The walk is over: the files no worker took yet go largest first (a big
  // file started last would leave the other workers idle at the end).
  void listed_all();
  size_t size() const { return paths_.size(); }
  // File i's path; it never moves while the pool lives.
  const std::string& path(size_t i) const { return paths_[i]; }

  // The outcome of file i; call with i = 0, 1, 2 ... in turn, after listed_all().
  PendingOutcome take(size_t i);

 private:
  void work();
  void start_workers();

  const std::string& base_;
  const unsigned threads_;
  const bool calls_apart_;
  // Guarded by mu_ while workers run (a deque: a path never moves).
  std::deque<std::string> paths_;
  std::deque<PendingOutcome> slots_;
  std::deque<char> ready_, claimed_;
  size_t walk_next_ = 0;  // the next file in walk order, until ordered_
  bool ordered_ = false;  // order_ is set: workers take from it
  // Walk indices of the files unclaimed when the walk ended, largest first.
  std::vector<size_t> order_;
  std::vector<size_t> order_bytes_;  // their sizes, 0 for files of no language
  size_t order_next_ = 0;
  // The bytes of the ordered files no worker took yet: the records still
  // to come, which the kept tree pages make way for.
  std::atomic<size_t> left_bytes_{0};
  // The slot take() waits for, npos when it waits for none (guarded by mu_):
  // a worker wakes it for that slot alone, not for every file done.
  size_t awaited_ = static_cast<size_t>(-1);
  // The tree pages of files analysed inline.
  std::optional<grammar::TreePageKeeper> inline_pages_;
  bool stop_ = false;
  std::mutex mu_;
  std::condition_variable cv_;      // take() waits for its slot
  std::condition_variable listed_;  // workers wait for files
  std::optional<WorkerRun> workers_;
};

}  // namespace sorvo::cartograph2::driver
