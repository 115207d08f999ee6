#include "cartograph2/driver/analysis_pool.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>

#include "cartograph2/driver/parallel_files.h"
#include "common/grammar.h"

namespace sorvo::cartograph2::driver {

namespace {

// 0 when the file cannot be looked at (its analysis says why).
size_t file_bytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

}  // namespace

unsigned default_threads(size_t files) {
  cpu_set_t set;
  unsigned cores = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return static_cast<unsigned>(std::min<size_t>({cores, 8, std::max<size_t>(files, 1)}));
}

AnalysisPool::AnalysisPool(const std::vector<std::string>& paths, const std::string& base, unsigned threads,
                           bool calls_apart)
    : paths_(paths), base_(base), calls_apart_(calls_apart) {
  if (threads > 1 && paths.size() > 1) {
    size_.assign(paths.size(), 0);
    // A stat is a few microseconds: one by one, those of a large tree held
    // up the whole walk.
    for_each_file(paths.size(), threads, [&](size_t i, unsigned) { size_[i] = file_bytes(paths[i]); });
    slots_.resize(paths.size());
    ready_.assign(paths.size(), 0);
    order_.resize(paths.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return size_[a] > size_[b]; });
    workers_.emplace(threads, [this](unsigned) { work(); });
    if (!workers_->offered()) workers_.reset();
  }
  if (!workers_) inline_pages_.emplace();
}

AnalysisPool::~AnalysisPool() {
  stop_.store(true);
  workers_.reset();
}

void AnalysisPool::work() {
  // Handed back when the worker leaves the walk (it lives on after it).
  grammar::TreePageKeeper pages;
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) break;
    size_t k = next_.fetch_add(1);
    if (k >= order_.size()) break;
    size_t i = order_[k];
    PendingOutcome o = classify_deferred(paths_[i], base_, calls_apart_);
    pages.parsed(size_[i]);
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mu_);
      slots_[i] = std::move(o);
      ready_[i] = 1;
      wake = awaited_ == i;
    }
    if (wake) cv_.notify_one();
  }
}

PendingOutcome AnalysisPool::take(size_t i) {
  if (!workers_) {
    PendingOutcome o = classify_deferred(paths_[i], base_, calls_apart_);
    inline_pages_->parsed(file_bytes(paths_[i]));
    return o;
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (!ready_[i]) {
    awaited_ = i;
    cv_.wait(lock, [&] { return ready_[i] != 0; });
    awaited_ = static_cast<size_t>(-1);
  }
  return std::move(slots_[i]);
}

}  // namespace sorvo::cartograph2::driver
