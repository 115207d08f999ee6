// Work that runs on the process's workers beside the caller's next steps,
// such as merging a pass's shares or freeing tables no later step reads.
// Everything started has ended once join() returns or the object is gone,
// except frees, which go to the process's disposal threads and are waited for
// by nobody.
#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include "cartograph2/driver/worker_pool.h"
#include "common/dispose_later.h"

namespace sorvo::cartograph2::driver {

class BackgroundTasks {
 public:
  // Unthreaded, every task runs inline as it is started (a one-thread run).
  explicit BackgroundTasks(bool threaded = true) : threaded_(threaded) {}
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  // A failure not yet reported is dropped: the caller is already unwinding
  // from another.
  ~BackgroundTasks() {
    for (Slot& s : slots_) s.wait();
  }

  // Offers task() to an idle worker; a task no worker has taken up when it
  // is waited for runs on the waiting thread.
  template <typename F>
  void run(F task) {
    if (!threaded_) {
      task();
      return;
    }
    Slot& slot = slots_.emplace_back();
    slot.body = [held = std::make_shared<F>(std::move(task)), failure = &slot.failure] {
      try {
        (*held)();
      } catch (...) {
        *failure = std::current_exception();
      }
    };
    slot.worker.emplace(1, [body = &slot.body](unsigned) { (*body)(); });
  }
  // Frees `doomed` in the background, not waited for by join().
  template <typename T>
  void drop(std::unique_ptr<T> doomed) {
    if (threaded_) dispose_later(std::move(doomed));
    else doomed.reset();
  }
  // Hands the heap's free pages back once what was dropped before is freed.
  // Each thread allocates from a heap of its own, and pages freed in one are
  // not reused by the threads of the next step, which would fault in new
  // ones meanwhile. Unthreaded, the one heap reuses its own pages.
  void trim() {
    if (threaded_) trim_later();
  }
  // Waits for every task; rethrows the failure of the first one started
  // that failed.
  void join() {
    std::exception_ptr first;
    for (Slot& s : slots_) {
      s.wait();
      if (s.failure && !first) first = s.failure;
    }
    slots_.clear();
    if (first) std::rethrow_exception(first);
  }

 private:
  struct Slot {
    std::function<void()> body;
    std::optional<WorkerRun> worker;
    std::exception_ptr failure;

    void wait() {
      if (!worker) return;
      if (worker->withdraw()) body();
      else worker->finish();
      worker.reset();
    }
  };
  bool threaded_;
  std::list<Slot> slots_;  // a task holds its slot's address
};

}  // namespace sorvo::cartograph2::driver
