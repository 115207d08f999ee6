#include "common/dispose_later.h"

#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace sorvo {

namespace {

// Helper threads: a long free (a whole table) does not hold up the short
// ones queued behind it, so memory handed over keeps falling meanwhile.
constexpr int kLanes = 2;

struct Entry {
  std::unique_ptr<Disposable> item;
  uint64_t seq;
  bool after_earlier;  // runs once every entry queued before it is done
  bool trim = false;
};

struct Queue {
  std::mutex m;
  std::condition_variable queued, finished;
  std::deque<Entry> items;
  uint64_t next_seq = 1;
  int lanes = 0;
  std::thread threads[kLanes];
  bool stopping = false;
  uint64_t generation = 0;  // a lane of an earlier one has been let go
  uint64_t freeing[kLanes] = {};  // the seq each lane is on, 0 when idle
  uint64_t trims_dropped_below = 0;  // a trim queued before it is not wanted
};

// Never destroyed: a helper may still wait on it while the process exits.
Queue* queue_ptr = nullptr;
std::once_flag once;

// A fork does not copy the helper threads: the parent's queue and its
// threads are forgotten in the child.
void start_over_in_child() { queue_ptr = new Queue; }

Queue& queue() {
  std::call_once(once, [] {
    queue_ptr = new Queue;
    pthread_atfork(nullptr, nullptr, start_over_in_child);
  });
  return *queue_ptr;
}

// Whether another lane is still on an entry queued before `seq`.
bool earlier_running(const Queue& q, int lane, uint64_t seq) {
  for (int l = 0; l < kLanes; ++l)
    if (l != lane && q.freeing[l] != 0 && q.freeing[l] < seq) return true;
  return false;
}

struct Trim : Disposable {
  bool wanted = true;
  ~Trim() override {
    if (wanted) malloc_trim(0);
  }
};

void drain(Queue* q, int lane, uint64_t generation) {
  for (;;) {
    Entry e;
    {
      std::unique_lock<std::mutex> lock(q->m);
      q->queued.wait(lock, [&] { return q->stopping || q->generation != generation || !q->items.empty(); });
      if (q->stopping || q->generation != generation) return;
      e = std::move(q->items.front());
      q->items.pop_front();
      q->freeing[lane] = e.seq;
      if (e.after_earlier) q->finished.wait(lock, [&] { return !earlier_running(*q, lane, e.seq); });
      // Dropped while it waited.
      if (e.trim && e.seq < q->trims_dropped_below) static_cast<Trim&>(*e.item).wanted = false;
    }
    e.item.reset();
    {
      std::lock_guard<std::mutex> lock(q->m);
      if (q->generation != generation) return;
      q->freeing[lane] = 0;
    }
    q->finished.notify_all();
  }
}

void hand_over(std::unique_ptr<Disposable> item, bool after_earlier, bool trim = false) {
  if (!item) return;
  Queue& q = queue();
  {
    std::lock_guard<std::mutex> lock(q.m);
    for (; q.lanes < kLanes && !q.stopping; ++q.lanes) {
      try {
        q.threads[q.lanes] = std::thread(drain, &q, q.lanes, q.generation);
      } catch (...) {
        break;
      }
    }
    if (q.lanes > 0 && !q.stopping) {
      q.items.push_back({std::move(item), q.next_seq++, after_earlier, trim});
      q.queued.notify_one();
      return;
    }
  }
  item.reset();
}

}  // namespace

void trim_later() { hand_over(std::make_unique<Trim>(), true, true); }

void drop_pending_trims() {
  Queue& q = queue();
  std::lock_guard<std::mutex> lock(q.m);
  std::erase_if(q.items, [](const Entry& e) {
    if (e.trim) static_cast<Trim&>(*e.item).wanted = false;
    return e.trim;
  });
  q.trims_dropped_below = q.next_seq;
}

void dispose_later(std::unique_ptr<Disposable> item) { hand_over(std::move(item), false); }

void finish_disposals() {
  Queue& q = queue();
  int lanes;
  {
    std::lock_guard<std::mutex> lock(q.m);
    if (q.stopping) return;
    q.stopping = true;
    lanes = q.lanes;
    for (Entry& e : q.items) (void)e.item.release();
    q.items.clear();
    // A lane amid a free (a whole table, or a trim of a large heap) is let
    // go rather than waited for: it ends once that free is done and touches
    // no host state meanwhile.
    for (int l = 0; l < lanes; ++l)
      if (q.freeing[l] != 0) {
        q.threads[l].detach();
        q.freeing[l] = 0;
      }
  }
  q.queued.notify_all();
  for (int l = 0; l < lanes; ++l)
    if (q.threads[l].joinable()) q.threads[l].join();
  std::lock_guard<std::mutex> lock(q.m);
  ++q.generation;
  q.lanes = 0;
  q.stopping = false;
}

}  // namespace sorvo
