// Per-file work of a global pass spread over worker threads. Each file's
// share depends on that file and on tables no share changes, so the caller
// joins the shares in walk order and gets the map of a sequential run.
#pragma once
#include <cstddef>
#include <functional>

namespace sorvo::cartograph2::driver {

// Calls work(i, worker) once for every i < n, on the calling thread and up
// to threads - 1 idle workers of the process's pool (worker < threads names
// the thread within this run, for per-thread scratch such as a memo); inline
// when threads <= 1. Workers run with the big-stack runner's stack size, so
// the depth guard trips where it would on that thread. The failure of the
// lowest i (the one a sequential run meets first) is rethrown once every call
// has ended.
void for_each_file(size_t n, unsigned threads, const std::function<void(size_t i, unsigned worker)>& work);

}  // namespace sorvo::cartograph2::driver
