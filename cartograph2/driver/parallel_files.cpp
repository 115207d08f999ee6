#include "cartograph2/driver/parallel_files.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include "cartograph2/driver/worker_pool.h"

namespace sorvo::cartograph2::driver {

namespace {

struct Shared {
  size_t n;
  const std::function<void(size_t, unsigned)>* work;
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed;
  std::vector<std::exception_ptr> failures;  // by i, set only for failed calls
};

void drain(Shared& s, unsigned id) {
  for (;;) {
    size_t i = s.next.fetch_add(1);
    // Past a failure nothing later in walk order can change what is thrown.
    if (i >= s.n || i > s.first_failed.load(std::memory_order_relaxed)) return;
    try {
      (*s.work)(i, id);
    } catch (...) {
      s.failures[i] = std::current_exception();
      size_t seen = s.first_failed.load();
      while (i < seen && !s.first_failed.compare_exchange_weak(seen, i)) {
      }
    }
  }
}

}  // namespace

void for_each_file(size_t n, unsigned threads, const std::function<void(size_t, unsigned)>& work) {
  if (threads <= 1 || n <= 1) {
    for (size_t i = 0; i < n; ++i) work(i, 0);
    return;
  }
  Shared s;
  s.n = n;
  s.work = &work;
  s.first_failed.store(n);
  s.failures.resize(n);
  // Helpers are worker 1, 2, ...: the caller is worker 0 and never waits for
  // a helper to start, so a run whose helpers are all busy elsewhere is done
  // by the caller alone.
  WorkerRun helpers(static_cast<unsigned>(std::min<size_t>(threads, n) - 1), [&s](unsigned id) { drain(s, id); });
  drain(s, 0);
  helpers.finish();
  size_t failed = s.first_failed.load();
  if (failed < n) std::rethrow_exception(s.failures[failed]);
}

}  // namespace sorvo::cartograph2::driver
