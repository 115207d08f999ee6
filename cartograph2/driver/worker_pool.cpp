#include "cartograph2/driver/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "tallthread/big_stack.h"

namespace sorvo::cartograph2::driver {

// A bound on the workers for a run that asks for very many.
constexpr unsigned kMaxWorkers = 64;

struct Pool {
  std::mutex m;
  std::condition_variable wake;
  std::deque<WorkerRun*> open;  // runs that still take helpers, oldest first
  std::vector<pthread_t> threads;
  bool stopping = false;

  static void* main(void* self) {
    static_cast<Pool*>(self)->serve();
    return nullptr;
  }

  void serve() {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !open.empty(); });
      if (open.empty()) return;  // stopping, with every run offered taken up
      WorkerRun* run = open.front();
      unsigned helper = ++run->joined_;
      if (helper == run->helpers_) close(*run);
      ++run->active_;
      lock.unlock();
      run->body_(helper);  // never throws: callers hand in bodies that catch
      lock.lock();
      // Notified under the lock: the run may be gone once it is released.
      if (--run->active_ == 0 && !run->open_) run->left_.notify_all();
    }
  }

  void close(WorkerRun& run) {
    if (!run.open_) return;
    run.open_ = false;
    open.erase(std::find(open.begin(), open.end(), &run));
  }

  // Starts workers up to `want`; false when there is none.
  bool grow(unsigned want) {
    want = std::min(want, kMaxWorkers);
    if (threads.size() < want && !stopping) {
      pthread_attr_t attr;
      if (pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstacksize(&attr, static_cast<size_t>(big_stack::kStackBytes)) == 0)
          while (threads.size() < want) {
            pthread_t t;
            if (pthread_create(&t, &attr, &Pool::main, this) != 0) break;
            threads.push_back(t);
          }
        pthread_attr_destroy(&attr);
      }
    }
    return !threads.empty() && !stopping;
  }
};

namespace {

// Never destroyed: a worker may still wait on it while the process exits.
Pool* pool_ptr = nullptr;
std::once_flag once;

void start_over_in_child() { pool_ptr = new Pool; }  // a fork does not copy the workers

Pool& pool() {
  std::call_once(once, [] {
    pool_ptr = new Pool;
    pthread_atfork(nullptr, nullptr, start_over_in_child);
  });
  return *pool_ptr;
}

}  // namespace

WorkerRun::WorkerRun(unsigned helpers, std::function<void(unsigned)> body)
    : body_(std::move(body)), helpers_(helpers) {
  if (helpers == 0) return;
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.m);
  if (!p.grow(helpers)) return;
  offered_ = open_ = true;
  p.open.push_back(this);
  if (helpers == 1) p.wake.notify_one();
  else p.wake.notify_all();
}

WorkerRun::~WorkerRun() { finish(); }

bool WorkerRun::withdraw() {
  if (!offered_) return true;
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.m);
  p.close(*this);
  return joined_ == 0;
}

void WorkerRun::finish() {
  if (!offered_) return;
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.m);
  p.close(*this);
  left_.wait(lock, [&] { return active_ == 0; });
}

void stop_workers() {
  Pool& p = pool();
  std::vector<pthread_t> threads;
  {
    std::lock_guard<std::mutex> lock(p.m);
    if (p.stopping) return;
    p.stopping = true;
    threads.swap(p.threads);
  }
  p.wake.notify_all();
  for (pthread_t t : threads) pthread_join(t, nullptr);
  std::lock_guard<std::mutex> lock(p.m);
  p.stopping = false;
}

unsigned worker_count() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.m);
  return static_cast<unsigned>(p.threads.size());
}

}  // namespace sorvo::cartograph2::driver
