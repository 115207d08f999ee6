// Frees big tables on a thread of their own while the caller goes on with
// work that no longer reads them; everything handed over is freed by the
// time the reaper itself is destroyed.
#pragma once
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sorvo::cartograph2::driver {

class Reaper {
 public:
  Reaper() = default;
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  ~Reaper() { join(); }

  // Takes `doomed` and frees it in the background (inline when no thread
  // can be started).
  template <typename T>
  void drop(std::unique_ptr<T> doomed) {
    try {
      threads_.emplace_back([p = std::move(doomed)]() mutable { p.reset(); });
    } catch (const std::system_error&) {
      // No thread: the lambda, and what it holds, was freed as this unwound.
    }
  }
  // Waits until everything dropped so far is freed.
  void join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace sorvo::cartograph2::driver
