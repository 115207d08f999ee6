// Work that runs on threads of its own beside the caller's next steps, such
// as merging a pass's shares or freeing tables no later step reads.
// Everything started has ended once join() returns or the object is gone,
// except frees, which nothing waits for until the process exits.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>

namespace sorvo::cartograph2::driver {

// Frees objects no step reads any more on threads nobody joins, so that
// freeing big tables overlaps whatever comes next (writing the map) instead
// of holding it up. The frees still running are waited for at exit.
class Reaper {
 public:
  template <typename T>
  static void drop(std::unique_ptr<T> doomed) {
    Reaper& r = instance();
    r.started();
    // The thread's callable is destroyed on that thread, freeing `doomed`
    // there; when no thread can be started it is destroyed here.
    try {
      std::thread([gone = Gone<T>(std::move(doomed), r)] {}).detach();
    } catch (const std::system_error&) {
    }
  }

 private:
  template <typename T>
  struct Gone {
    std::unique_ptr<T> p;
    Reaper* r;
    Gone(std::unique_ptr<T> doomed, Reaper& reaper) : p(std::move(doomed)), r(&reaper) {}
    Gone(Gone&& o) noexcept : p(std::move(o.p)), r(std::exchange(o.r, nullptr)) {}
    Gone& operator=(Gone&&) = delete;
    ~Gone() {
      if (!r) return;
      p.reset();
      r->ended();
    }
  };

  static Reaper& instance() {
    static Reaper r;
    return r;
  }
  Reaper() { pthread_atfork(nullptr, nullptr, [] { instance().forget(); }); }
  // In a forked child the freeing threads stayed with the parent, and the
  // lock may have been copied held by one of them: start afresh, so a
  // compile in the child neither hangs on the lock nor waits for them.
  void forget() {
    new (&m_) std::mutex();
    new (&idle_) std::condition_variable();
    pending_ = 0;
  }
  ~Reaper() {
    std::unique_lock lock(m_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }
  void started() {
    std::lock_guard lock(m_);
    ++pending_;
  }
  void ended() {
    std::lock_guard lock(m_);
    if (--pending_ == 0) idle_.notify_all();
  }

  std::mutex m_;
  std::condition_variable idle_;
  size_t pending_ = 0;
};

class BackgroundTasks {
 public:
  // Unthreaded, every task runs inline as it is started (a one-thread run).
  explicit BackgroundTasks(bool threaded = true) : threaded_(threaded) {}
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  // A failure not yet reported is dropped: the caller is already unwinding
  // from another.
  ~BackgroundTasks() {
    for (Slot& s : slots_)
      if (s.thread.joinable()) s.thread.join();
  }

  // Starts task() on a thread of its own, or runs it inline when no thread
  // can be started.
  template <typename F>
  void run(F task) {
    if (!threaded_) {
      task();
      return;
    }
    Slot& slot = slots_.emplace_back();
    auto held = std::make_shared<F>(std::move(task));
    auto body = [held, failure = &slot.failure] {
      try {
        (*held)();
      } catch (...) {
        *failure = std::current_exception();
      }
    };
    try {
      slot.thread = std::thread(body);
    } catch (const std::system_error&) {
      body();
    }
  }
  // Frees `doomed` in the background, not waited for by join().
  template <typename T>
  void drop(std::unique_ptr<T> doomed) {
    if (threaded_) Reaper::drop(std::move(doomed));
    else doomed.reset();
  }
  // Waits for every task; rethrows the failure of the first one started
  // that failed.
  void join() {
    std::exception_ptr first;
    for (Slot& s : slots_) {
      if (s.thread.joinable()) s.thread.join();
      if (s.failure && !first) first = s.failure;
    }
    slots_.clear();
    if (first) std::rethrow_exception(first);
  }

 private:
  struct Slot {
    std::thread thread;
    std::exception_ptr failure;
  };
  bool threaded_;
  std::list<Slot> slots_;  // a task holds its slot's address
};

}  // namespace sorvo::cartograph2::driver
