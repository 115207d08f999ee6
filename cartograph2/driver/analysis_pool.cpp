#include "cartograph2/driver/analysis_pool.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>

#include "cartograph2/files/file_tables.h"
#include "cartograph2/files/posix_path.h"
#include "common/grammar.h"

namespace sorvo::cartograph2::driver {

namespace {

// 0 when the file cannot be looked at (its analysis says why).
size_t file_bytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Tree pages the workers may keep beyond the budget per source byte of the
// files left: the records grow by about four bytes per source byte, so
// pages kept in proportion to a quarter of that are handed back before the
// records of the last files take their place (more measured a higher peak
// now and then at 8 threads), and the analysis peaks no higher.
constexpr size_t kRoomPerLeftByte = 1;

}  // namespace

unsigned default_threads(size_t files) {
  cpu_set_t set;
  unsigned cores = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return static_cast<unsigned>(std::min<size_t>({cores, 8, std::max<size_t>(files, 1)}));
}

AnalysisPool::AnalysisPool(const std::string& base, unsigned threads, bool calls_apart)
    : base_(base), threads_(threads), calls_apart_(calls_apart) {}

AnalysisPool::AnalysisPool(const std::vector<std::string>& paths, const std::string& base, unsigned threads,
                           bool calls_apart)
    : AnalysisPool(base, paths.size() > 1 ? threads : 1, calls_apart) {
  for (const std::string& p : paths) list(p);
  listed_all();
}

AnalysisPool::~AnalysisPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  listed_.notify_all();
  workers_.reset();
}

void AnalysisPool::start_workers() {
  workers_.emplace(threads_, [this](unsigned) { work(); });
  if (!workers_->offered()) workers_.reset();
}

void AnalysisPool::list(std::string path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    paths_.push_back(std::move(path));
    slots_.emplace_back();
    ready_.push_back(0);
    claimed_.push_back(0);
  }
  // Workers from the second file on: a walk of one file is analysed inline.
  if (threads_ > 1 && paths_.size() == 2) start_workers();
  listed_.notify_one();
}

void AnalysisPool::listed_all() {
  if (!workers_) {
    inline_pages_.emplace();
    return;
  }
  // The sizes are read while the workers go on in walk order.
  std::vector<size_t> rest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = walk_next_; i < paths_.size(); ++i) rest.push_back(i);
  }
  std::vector<size_t> bytes(rest.size());
  for (size_t k = 0; k < rest.size(); ++k) bytes[k] = file_bytes(paths_[rest[k]]);
  std::vector<size_t> by_size(rest.size());
  for (size_t k = 0; k < by_size.size(); ++k) by_size[k] = k;
  std::stable_sort(by_size.begin(), by_size.end(), [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
  {
    std::lock_guard<std::mutex> lock(mu_);
    order_.reserve(by_size.size());
    order_bytes_.reserve(by_size.size());
    size_t left = 0;
    for (size_t k : by_size) {
      // A file of no language makes no tree and no records.
      const size_t parsed =
          language_for_filename(posix::last_component(paths_[rest[k]])).empty() ? 0 : bytes[k];
      order_.push_back(rest[k]), order_bytes_.push_back(parsed), left += parsed;
    }
    left_bytes_.store(left, std::memory_order_relaxed);
    ordered_ = true;
  }
  listed_.notify_all();
}

void AnalysisPool::work() {
  // Handed back when the worker leaves the walk (it lives on after it).
  grammar::TreePageKeeper pages;
  for (;;) {
    size_t i;
    const std::string* path;
    {
      std::unique_lock<std::mutex> lock(mu_);
      listed_.wait(lock, [&] { return stop_ || ordered_ || walk_next_ < paths_.size(); });
      if (stop_) break;
      if (ordered_) {
        while (order_next_ < order_.size() && claimed_[order_[order_next_]])
          left_bytes_.fetch_sub(order_bytes_[order_next_++], std::memory_order_relaxed);
        if (order_next_ >= order_.size()) break;
        left_bytes_.fetch_sub(order_bytes_[order_next_], std::memory_order_relaxed);
        i = order_[order_next_++];
      } else {
        i = walk_next_++;
      }
      claimed_[i] = 1;
      path = &paths_[i];
    }
    PendingOutcome o = classify_deferred(*path, base_, calls_apart_);
    pages.parsed(grammar::kKeptTreeBudget + kRoomPerLeftByte * left_bytes_.load(std::memory_order_relaxed));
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
    inline_pages_->parsed();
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
