#include "cartograph2/driver/map_json.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "cartograph2/driver/parallel_files.h"
#include "common/dispose_later.h"

namespace sorvo::cartograph2::driver {

namespace {

// Runs per thread in each table: records differ a hundredfold in size, so a
// table cut into few runs leaves threads idle behind its largest one.
constexpr size_t kRunsPerThread = 16;
// Elements per run at most: more only delays the first piece.
constexpr size_t kRunElements = 256;
// Text done but not yet passed on, in bytes, past which a writer waits for
// the run next in line before it starts another: behind one slow run the
// others would otherwise hold most of the map's text at once.
constexpr size_t kTextAhead = size_t(2) << 20;
// Run buffers at least this large are kept for later runs once passed on.
constexpr size_t kSpareBytes = 1024;

size_t elements(const Value& v) {
  return v.is_array() ? v.as_array().size() : v.is_object() ? v.as_object().size() : 0;
}

void dump_key(std::string& out, std::string_view key, const json::DumpOptions& opt) {
  json::append_string(out, key, opt.ensure_ascii);
  out += ':';
}

struct Run {
  Value* table;
  size_t begin, end;
  std::string before;  // keys, brackets and scalars between the previous run and this one
};

// Array elements or object members of `run`, comma-separated. Each element
// is freed once written: inline, or with `behind` on the disposal threads (the
// records were allocated on other threads, and frees spread over the writers
// mostly wait on each other for those threads' heaps).
void dump_run(std::string& out, const Run& run, const json::DumpOptions& opt, bool behind) {
  Value& v = *run.table;
  std::unique_ptr<std::vector<Value>> written;
  if (behind) {
    written = std::make_unique<std::vector<Value>>();
    written->reserve(run.end - run.begin);
  }
  json::TextWriter w(out, opt);
  for (size_t i = run.begin; i < run.end; ++i) {
    if (i > run.begin) w.put(',');
    Value* e;
    if (v.is_array()) {
      e = &v.as_array()[i];
    } else {
      auto& [key, member] = v.as_object().items()[i];
      w.key(key);
      e = &member;
    }
    w.value(*e);
    if (behind) written->push_back(std::move(*e));
    else *e = Value();
  }
  if (behind) dispose_later(std::move(written));
}

// Hands the runs' text to the sink in order as the runs are done: whoever
// finishes the run next in line passes it on, with the ones after it that
// are already done. finish() passes on what a lost race left behind.
class InOrder {
 public:
  InOrder(std::vector<Run>& runs, std::vector<std::string>& text, MapSink& sink)
      : runs_(runs), text_(text), sink_(sink), done_(std::make_unique<std::atomic<bool>[]>(runs.size())) {}

  // Before run i starts: waits while too much text is ahead of the sink,
  // unless i is next in line (which is never held back, so the wait ends).
  void wait_turn(size_t i) {
    if (i <= next_.load() || ahead_.load() <= kTextAhead) return;
    std::unique_lock<std::mutex> lock(wait_mu_);
    waiting_.fetch_add(1);
    moved_.wait(lock, [&] { return i <= next_.load() || ahead_.load() <= kTextAhead || broken_.load(); });
    waiting_.fetch_sub(1);
  }
  void done(size_t i) {
    ahead_.fetch_add(text_[i].size());
    done_[i].store(true);
    while (next_ready() && mu_.try_lock()) {
      std::lock_guard<std::mutex> lock(mu_, std::adopt_lock);
      pass_on();
    }
  }
  // Run i failed: nothing more goes to the sink, and no writer waits for it.
  void failed() {
    broken_.store(true);
    wake();
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mu_);
    pass_on();
  }
  // A buffer for a run's text: one whose text the sink has taken, if any.
  std::string take_buffer() {
    std::lock_guard<std::mutex> lock(spare_mu_);
    if (spare_.empty()) return {};
    std::string s = std::move(spare_.back());
    spare_.pop_back();
    return s;
  }
  // The buffers left over, to be freed with the rest.
  std::vector<std::string> leftover() { return std::move(spare_); }

 private:
  bool next_ready() const {
    const size_t n = next_.load();
    return !broken_.load() && n < runs_.size() && done_[n].load();
  }
  // The sink keeps the piece, or its buffer is kept for a later run: freeing
  // it here, in the one lane that feeds the sink, cost more than the writes
  // (blocks made on other threads, large ones mapped and unmapped).
  void give(std::string& piece) {
    sink_.give(std::move(piece));
    if (piece.capacity() < kSpareBytes) {
      std::string().swap(piece);
      return;
    }
    piece.clear();
    std::lock_guard<std::mutex> lock(spare_mu_);
    spare_.push_back(std::move(piece));
  }
  // Under mu_.
  void pass_on() {
    try {
      for (size_t n = next_.load(); !broken_.load() && n < runs_.size() && done_[n].load();) {
        ahead_.fetch_sub(text_[n].size());
        give(runs_[n].before);
        give(text_[n]);
        next_.store(++n);
        wake();
      }
    } catch (...) {
      failed();
      throw;
    }
  }
  void wake() {
    if (waiting_.load() == 0) return;
    { std::lock_guard<std::mutex> lock(wait_mu_); }
    moved_.notify_all();
  }
  std::vector<Run>& runs_;
  std::vector<std::string>& text_;
  MapSink& sink_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::mutex mu_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> broken_{false};  // the sink threw: nothing more goes to it
  std::atomic<size_t> ahead_{0};      // bytes of text done and not passed on
  std::atomic<int> waiting_{0};
  std::mutex wait_mu_;
  std::condition_variable moved_;
  std::mutex spare_mu_;
  std::vector<std::string> spare_;
};

}  // namespace

void write_map(Object&& art, const json::DumpOptions& opt, unsigned threads, MapSink& sink) {
  const bool behind = threads > 1;
  // The writers' heaps are not those the values freed so far came from:
  // their pages go back before the text is made.
  if (behind) trim_later();
  // Every run of every table, in output order, each with the text before it.
  std::vector<Run> runs;
  std::string glue = "{";
  bool first = true;
  for (auto& [key, value] : art) {
    if (!first) glue += ',';
    first = false;
    dump_key(glue, key, opt);
    if (!value.is_array() && !value.is_object()) {
      json::dump_to(glue, value, opt);
      continue;
    }
    glue += value.is_array() ? '[' : '{';
    const size_t n = elements(value);
    const size_t parts = std::max(threads, 1u) * kRunsPerThread;
    const size_t step = std::clamp<size_t>((n + parts - 1) / parts, 1, kRunElements);
    for (size_t b = 0; b < n; b += step) {
      if (b > 0) glue += ',';
      runs.push_back({&value, b, std::min(n, b + step), std::move(glue)});
      glue.clear();
    }
    glue += value.is_array() ? ']' : '}';
  }
  glue += '}';

  std::vector<std::string> text(runs.size());
  InOrder in_order(runs, text, sink);
  for_each_file(runs.size(), threads, [&](size_t i, unsigned) {
    in_order.wait_turn(i);
    text[i] = in_order.take_buffer();
    try {
      dump_run(text[i], runs[i], opt, behind);
    } catch (...) {
      in_order.failed();
      throw;
    }
    in_order.done(i);
  });
  in_order.finish();
  sink.give(std::move(glue));
  // What is left is keys, emptied tables and spare buffers.
  if (behind) {
    dispose_later(std::make_unique<Object>(std::move(art)));
    dispose_later(std::make_unique<std::vector<std::string>>(in_order.leftover()));
  } else {
    art = Object();
  }
}

std::string dump_map(Object&& art, const json::DumpOptions& opt, unsigned threads) {
  // The pieces are kept as given and joined once their total is known.
  struct Joined : MapSink {
    std::vector<std::string> pieces;
    void append(std::string_view piece) override { pieces.emplace_back(piece); }
    void give(std::string&& piece) override { pieces.push_back(std::move(piece)); }
  } joined;
  write_map(std::move(art), opt, threads, joined);
  size_t total = 0;
  for (const std::string& p : joined.pieces) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::string& p : joined.pieces) {
    out += p;
    std::string().swap(p);
  }
  return out;
}

}  // namespace sorvo::cartograph2::driver
