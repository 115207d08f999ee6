#include "cartograph2/driver/analysis_pool.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/grammar.h"

namespace sorvo::cartograph2::driver {

unsigned default_threads(size_t files) {
  cpu_set_t set;
  unsigned cores = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return static_cast<unsigned>(std::min<size_t>({cores, 8, std::max<size_t>(files, 1)}));
}

AnalysisPool::AnalysisPool(const std::vector<std::string>& paths, const std::string& base, unsigned threads,
                           bool calls_apart)
    : paths_(paths), base_(base), calls_apart_(calls_apart) {
  if (threads <= 1 || paths.size() <= 1) return;
  slots_.resize(paths.size());
  ready_.assign(paths.size(), 0);
  std::vector<off_t> size(paths.size(), 0);
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st;
    if (::stat(paths[i].c_str(), &st) == 0) size[i] = st.st_size;
  }
  order_.resize(paths.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
  workers_.emplace(threads, [this](unsigned) { work(); });
  if (!workers_->offered()) workers_.reset();
}

AnalysisPool::~AnalysisPool() {
  stop_.store(true);
  workers_.reset();
}

void AnalysisPool::work() {
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) break;
    size_t k = next_.fetch_add(1);
    if (k >= order_.size()) break;
    size_t i = order_[k];
    PendingOutcome o = classify_deferred(paths_[i], base_, calls_apart_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      slots_[i] = std::move(o);
      ready_[i] = 1;
    }
    cv_.notify_one();
  }
  // The trees' allocator keeps the pages of a thread's trees otherwise, and
  // the worker lives on after the walk.
  grammar::release_tree_memory();
}

PendingOutcome AnalysisPool::take(size_t i) {
  if (!workers_) return classify_deferred(paths_[i], base_, calls_apart_);
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return ready_[i] != 0; });
  return std::move(slots_[i]);
}

}  // namespace sorvo::cartograph2::driver
