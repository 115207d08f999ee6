/*
 * Supplies the two figures that DepthGuard checks a walk against: a process-wide cached recursion
 * limit, and the calling thread's distance to the low end of its stack, whose bounds are looked up
 * once per thread.
 */
#include "common/depth_guard.h"

#include <Python.h>
#include <pthread.h>

#include <atomic>

namespace sorvo {

namespace {
std::atomic<int> g_limit{1000};

struct StackBounds {
  char* low = nullptr;
  StackBounds() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = static_cast<char*>(addr);
      pthread_attr_destroy(&attr);
    }
  }
};
thread_local StackBounds t_bounds;
}  // namespace

void refresh_host_limits() { g_limit.store(Py_GetRecursionLimit(), std::memory_order_relaxed); }

int host_recursion_limit() { return g_limit.load(std::memory_order_relaxed); }

size_t stack_remaining() {
  char here;
  char* low = t_bounds.low;
  // Unknown bounds read as the largest size_t, so only the depth limit stops a walk then.
  if (!low) return static_cast<size_t>(-1);
  char* sp = &here;
  return sp > low ? static_cast<size_t>(sp - low) : 0;
}

}  // namespace sorvo
