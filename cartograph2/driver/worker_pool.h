// The process's one set of worker threads, shared by every parallel step of
// every compile (the analysis, the passes, the tables' nested runs, the
// writers). A run is offered to the idle workers and taken up by at most as
// many as it asks for, so nested runs and several compiles at once never
// start more threads than the largest run asked for: a run offered while
// every worker is busy is done by whoever does it inline (its caller, as a
// rule). Workers have the big-stack runner's stack size, so the depth guard
// trips where it would on that thread.
#pragma once
#include <condition_variable>
#include <functional>

namespace sorvo::cartograph2::driver {

class WorkerRun {
 public:
  // Offers body(helper) to up to `helpers` workers, each called with its own
  // helper = 1, 2, ...; the pool grows to `helpers` workers if it has fewer.
  WorkerRun(unsigned helpers, std::function<void(unsigned helper)> body);
  // Waits as finish() does.
  ~WorkerRun();
  WorkerRun(const WorkerRun&) = delete;
  WorkerRun& operator=(const WorkerRun&) = delete;

  // Whether the pool took the offer: false when it has no worker (none could
  // be started, or the pool is stopping), and then no worker ever takes part.
  bool offered() const { return offered_; }
  // Takes the offer back if no worker has taken part yet; true then, and no
  // worker ever will.
  bool withdraw();
  // Takes the offer back and waits until every worker that took part has
  // returned from body.
  void finish();

 private:
  friend struct Pool;
  std::function<void(unsigned)> body_;
  unsigned helpers_;
  unsigned joined_ = 0;  // the fields below are guarded by the pool's lock
  unsigned active_ = 0;
  bool open_ = false;
  bool offered_ = false;
  std::condition_variable left_;
};

// Lets every worker finish the runs already offered, then joins them; a
// later run starts the pool again. For the host's exit (a process that
// forks starts with no workers in the child).
void stop_workers();

// How many workers the pool has at the moment (for tests).
unsigned worker_count();

}  // namespace sorvo::cartograph2::driver
