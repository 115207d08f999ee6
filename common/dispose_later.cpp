#include "common/dispose_later.h"

#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace sorvo {

namespace {

struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Disposable>> items;
  bool running = false;
};

// Never destroyed: the helper may still wait on it while the process exits.
Queue* queue_ptr = nullptr;
std::once_flag once;

void start_over_in_child() { queue_ptr = new Queue; }  // a fork does not copy the helper thread

Queue& queue() {
  std::call_once(once, [] {
    queue_ptr = new Queue;
    pthread_atfork(nullptr, nullptr, start_over_in_child);
  });
  return *queue_ptr;
}

void drain(Queue* q) {
  for (;;) {
    std::unique_ptr<Disposable> item;
    {
      std::unique_lock<std::mutex> lock(q->m);
      q->cv.wait(lock, [&] { return !q->items.empty(); });
      item = std::move(q->items.front());
      q->items.pop_front();
    }
    item.reset();
  }
}

struct Trim : Disposable {
  ~Trim() override { malloc_trim(0); }
};

}  // namespace

void trim_later() { dispose_later(std::make_unique<Trim>()); }

void dispose_later(std::unique_ptr<Disposable> item) {
  if (!item) return;
  Queue& q = queue();
  {
    std::lock_guard<std::mutex> lock(q.m);
    if (!q.running) {
      try {
        std::thread(drain, &q).detach();
        q.running = true;
      } catch (...) {
      }
    }
    if (q.running) {
      q.items.push_back(std::move(item));
      q.cv.notify_one();
      return;
    }
  }
  item.reset();
}

}  // namespace sorvo
