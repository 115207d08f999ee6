// Test hooks of the worker pool: runs of the per-file runner and of
// background tasks with failures, nesting and a record of how many calls ran
// at once.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cartograph2/driver/background_tasks.h"
#include "cartograph2/driver/parallel_files.h"
#include "cartograph2/driver/worker_pool.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace dr = sorvo::cartograph2::driver;

namespace {

struct Busy {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void enter() {
    int n = ++now;
    int m = most.load();
    while (n > m && !most.compare_exchange_weak(m, n)) {
    }
  }
  void leave() { --now; }
};

void spin(int micros) {
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  while (std::chrono::steady_clock::now() < until) {
  }
}

void bind_pool_hooks(nb::module_& m) {
  // for_each_file(n, threads) whose call i runs `inner` nested calls on
  // `threads` threads and fails when i is in `fail`. Returns the workers
  // each call ran on (outer call i: [outer worker, inner workers...]) and the
  // most leaf calls that ran at once.
  m.def(
      "pool_for_each",
      [](size_t n, unsigned threads, size_t inner, std::vector<size_t> fail, int micros) {
        std::vector<std::vector<unsigned>> seen(n);
        std::vector<std::mutex> locks(n);
        Busy busy;
        auto leaf = [&] {
          busy.enter();
          spin(micros);
          busy.leave();
        };
        {
          nb::gil_scoped_release unlocked;
          dr::for_each_file(n, threads, [&](size_t i, unsigned worker) {
            seen[i].push_back(worker);
            if (inner == 0) leaf();
            dr::for_each_file(inner, threads, [&](size_t, unsigned w) {
              {
                std::lock_guard<std::mutex> lock(locks[i]);
                seen[i].push_back(w);
              }
              leaf();
            });
            if (std::find(fail.begin(), fail.end(), i) != fail.end())
              throw std::runtime_error("call " + std::to_string(i) + " failed");
          });
        }
        return nb::make_tuple(seen, busy.most.load());
      },
      nb::arg("n"), nb::arg("threads"), nb::arg("inner") = 0, nb::arg("fail") = std::vector<size_t>(),
      nb::arg("micros") = 200);
  // `tasks` background tasks, task i failing when i is in `fail`; join()'s
  // failure is raised. Returns how many tasks ran.
  m.def(
      "pool_background",
      [](size_t tasks, std::vector<size_t> fail) {
        std::atomic<size_t> ran{0};
        nb::gil_scoped_release unlocked;
        dr::BackgroundTasks behind;
        for (size_t i = 0; i < tasks; ++i)
          behind.run([&, i] {
            spin(100);
            ++ran;
            if (std::find(fail.begin(), fail.end(), i) != fail.end())
              throw std::runtime_error("task " + std::to_string(i) + " failed");
          });
        behind.join();
        return ran.load();
      },
      nb::arg("tasks"), nb::arg("fail") = std::vector<size_t>());
  m.def("pool_workers", [] { return dr::worker_count(); });
  m.def("pool_stop", [] {
    nb::gil_scoped_release unlocked;
    dr::stop_workers();
  });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 81, bind_pool_hooks);
