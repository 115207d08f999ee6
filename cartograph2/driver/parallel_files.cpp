#include "cartograph2/driver/parallel_files.h"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <vector>

#include "tallthread/big_stack.h"

namespace sorvo::cartograph2::driver {

namespace {

struct Shared {
  size_t n;
  const std::function<void(size_t, unsigned)>* work;
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed;
  std::vector<std::exception_ptr> failures;  // by i, set only for failed calls
};

struct Worker {
  Shared* shared;
  unsigned id;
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

void* run(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  drain(*w->shared, w->id);
  return nullptr;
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
  std::vector<Worker> workers(threads);
  std::vector<pthread_t> started;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, static_cast<size_t>(big_stack::kStackBytes)) == 0)
      for (unsigned t = 1; t < threads; ++t) {
        workers[t] = {&s, t};
        pthread_t th;
        if (pthread_create(&th, &attr, &run, &workers[t]) != 0) break;
        started.push_back(th);
      }
    pthread_attr_destroy(&attr);
  }
  drain(s, 0);  // the calling thread is worker 0
  for (pthread_t th : started) pthread_join(th, nullptr);
  size_t failed = s.first_failed.load();
  if (failed < n) std::rethrow_exception(s.failures[failed]);
}

}  // namespace sorvo::cartograph2::driver
