// Guard for native recursion. A walk fails with the host's RecursionError where
// the host's own walk would (its recursion limit), or earlier when the current
// thread's stack runs low, on whatever thread it runs.
#pragma once
#include "common/errors.h"

namespace sorvo {

// Reads the host's recursion limit; call with the GIL held (boundary code does,
// before releasing it). Native walks read the cached value.
void refresh_host_limits();
int host_recursion_limit();

// Bytes left on the calling thread's stack.
size_t stack_remaining();

class DepthGuard {
 public:
  DepthGuard() : limit_(host_recursion_limit()) {}
  explicit DepthGuard(int limit) : limit_(limit) {}

  class Enter {
   public:
    explicit Enter(DepthGuard& g) : g_(g) {
      if (++g_.depth_ > g_.limit_ || ((g_.depth_ & 15) == 0 && stack_remaining() < kStackReserve)) {
        --g_.depth_;
        throw RecursionLimitError();
      }
    }
    ~Enter() { --g_.depth_; }
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

   private:
    DepthGuard& g_;
  };

  int depth() const { return depth_; }
  int limit() const { return limit_; }
  // Checked every 16 levels, so this covers 16 frames of any walk plus headroom.
  static constexpr size_t kStackReserve = 512 * 1024;

 private:
  int limit_;
  int depth_ = 0;
};

}  // namespace sorvo
