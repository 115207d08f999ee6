// How a table builder may spread per-file work over threads: the driver hands
// in its worker runner; without one everything runs inline.
#pragma once
#include <cstddef>
#include <functional>

namespace sorvo::cartograph2::resolution {

struct Spread {
  // Calls work(i, worker) for every i < n, worker < workers; the failure of
  // the lowest i is rethrown once every call has ended.
  std::function<void(size_t n, const std::function<void(size_t i, unsigned worker)>& work)> each;
  unsigned workers = 1;

  void operator()(size_t n, const std::function<void(size_t i, unsigned worker)>& work) const {
    if (each && workers > 1) each(n, work);
    else
      for (size_t i = 0; i < n; ++i) work(i, 0);
  }
};

}  // namespace sorvo::cartograph2::resolution
