#include "cartograph2/driver/map_json.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "cartograph2/driver/parallel_files.h"
#include "common/dispose_later.h"

namespace sorvo::cartograph2::driver {

namespace {

// Text per run aimed at: records differ a hundredfold in size, so runs are
// cut by the text their table's elements gave so far, not by count. Small
// enough that many runs fit in the text allowed ahead.
constexpr size_t kRunBytes = size_t(64) << 10;
// Elements per run at most, and in a table's first runs (before any of its
// text is known).
constexpr size_t kRunElements = 256;
constexpr size_t kFirstRunElements = 2;
// Text done but not yet passed on, in bytes, past which a writer waits for
// the run next in line before it starts another: behind one slow run the
// others would otherwise hold most of the map's text at once. It is
// kTextAhead, or 1/kTextAheadShare of what the process holds when writing
// starts if that is more: a single record of a large tree can give
// megabytes, and behind such runs a small bound kept most writers waiting.
constexpr size_t kTextAhead = size_t(2) << 20;
constexpr size_t kTextAheadShare = 64;
// Room a fresh run buffer starts with: most runs' text fits, and the block
// stays below the size the C library maps on its own.
constexpr size_t kRunRoom = kRunBytes + kRunBytes / 2;
// Run buffers of at least kSpareBytes and at most kRunRoom are kept for later
// runs once passed on; one that grew past kRunRoom goes back to the system
// at once, as the block mapped for it is unmapped.
constexpr size_t kSpareBytes = 1024;
// Runs are kept in blocks of this many, which never move.
constexpr size_t kBlockRuns = 256;

// Bytes the process has resident, or 0 when unknown.
size_t resident_bytes() {
  size_t pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  if (std::fscanf(f, "%zu %zu", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

size_t elements(const Value& v) {
  return v.is_array() ? v.as_array().size() : v.is_object() ? v.as_object().size() : 0;
}

void dump_key(std::string& out, std::string_view key, const json::DumpOptions& opt) {
  json::append_string(out, key, opt.ensure_ascii);
  out += ':';
}

// A table's text so far, for cutting its next runs.
struct TableStats {
  std::atomic<size_t> bytes{0}, elements{0};
};

struct Run {
  Value* table = nullptr;
  TableStats* stats = nullptr;
  size_t begin = 0, end = 0;
  std::string before;  // keys, brackets and scalars between the previous run and this one
  std::string text;
  size_t held = 0;  // the bytes of text's buffer, counted as text ahead
  std::atomic<bool> done{false};
  std::atomic<bool> held_back{false};  // its writer waits for its turn
};

// Array elements or object members of `run`, comma-separated.
void dump_run(std::string& out, const Run& run, const json::DumpOptions& opt) {
  const Value& v = *run.table;
  json::TextWriter w(out, opt);
  for (size_t i = run.begin; i < run.end; ++i) {
    if (i > run.begin) w.put(',');
    if (v.is_array()) {
      w.value(v.as_array()[i]);
    } else {
      const auto& [key, member] = v.as_object().items()[i];
      w.key(key);
      w.value(member);
    }
  }
}

// Cuts the artifact's tables into runs in output order as writers ask for
// them, each with the text between it and the run before.
class Runs {
 public:
  Runs(Object& art, const json::DumpOptions& opt) : opt_(opt), art_(art) {
    size_t most = 1;
    for (auto& [key, value] : art_) most += elements(value);
    blocks_ = std::make_unique<std::unique_ptr<Run[]>[]>((most + kBlockRuns - 1) / kBlockRuns);
    stats_ = std::make_unique<TableStats[]>(art_.size());
    glue_.push_back('{');
    open_next_table();
  }

  // The next run's index, or false when every element has its run.
  bool claim(size_t& index) {
    std::lock_guard<std::mutex> lock(mu_);
    if (table_ >= art_.size() || stopped_) return false;
    Value& table = art_.items()[table_].second;
    TableStats& stats = stats_[table_];
    const size_t n = elements(table);
    size_t step = kFirstRunElements;
    if (const size_t seen = stats.elements.load()) {
      const size_t per = std::max<size_t>(stats.bytes.load() / seen, 1);
      step = std::clamp<size_t>(kRunBytes / per, 1, kRunElements);
    }
    index = count_.load();
    if (index % kBlockRuns == 0) blocks_[index / kBlockRuns] = std::make_unique<Run[]>(kBlockRuns);
    Run& run = at(index);
    run.table = &table;
    run.stats = &stats;
    run.begin = pos_;
    run.end = std::min(n, pos_ + step);
    run.before = std::move(glue_);
    glue_.clear();
    pos_ = run.end;
    if (pos_ < n) {
      glue_ += ',';
    } else {
      glue_ += table.is_array() ? ']' : '}';
      ++table_;
      open_next_table();
    }
    count_.store(index + 1);
    return true;
  }
  // No run is handed out from now on.
  void stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  // Runs handed out so far.
  size_t count() const { return count_.load(); }
  Run& at(size_t i) const { return blocks_[i / kBlockRuns][i % kBlockRuns]; }
  // The text after the last run; once every run is handed out.
  std::string& tail() { return glue_; }

 private:
  // Adds the keys, scalars and empty tables up to the next table with
  // elements, and that table's key and bracket; or the closing brace.
  void open_next_table() {
    for (; table_ < art_.size(); ++table_) {
      auto& [key, value] = art_.items()[table_];
      if (table_ > 0) glue_ += ',';
      dump_key(glue_, key, opt_);
      if (!value.is_array() && !value.is_object()) {
        json::dump_to(glue_, value, opt_);
        continue;
      }
      glue_ += value.is_array() ? '[' : '{';
      if (elements(value) > 0) {
        pos_ = 0;
        return;
      }
      glue_ += value.is_array() ? ']' : '}';
    }
    glue_ += '}';
  }

  const json::DumpOptions& opt_;
  Object& art_;
  std::unique_ptr<std::unique_ptr<Run[]>[]> blocks_;
  std::unique_ptr<TableStats[]> stats_;
  std::mutex mu_;
  size_t table_ = 0, pos_ = 0;
  std::string glue_;
  std::atomic<size_t> count_{0};
  bool stopped_ = false;
};

// Hands the runs' text to the sink in order as the runs are done: whoever
// finishes the run next in line passes it on, with the ones after it that
// are already done. finish() passes on what a lost race left behind.
class InOrder {
 public:
  InOrder(Runs& runs, MapSink& sink, size_t text_ahead, bool reuse)
      : runs_(runs), sink_(sink), text_ahead_(text_ahead), reuse_(reuse) {}

  // Before run i starts: waits while too much text is ahead of the sink,
  // unless i is next in line (which is never held back, so the wait ends).
  void wait_turn(size_t i) {
    if (i <= next_.load() || ahead_.load() <= text_ahead_) return;
    Run& run = runs_.at(i);
    std::unique_lock<std::mutex> lock(wait_mu_);
    run.held_back.store(true);
    waiting_.fetch_add(1);
    moved_.wait(lock, [&] { return i <= next_.load() || ahead_.load() <= text_ahead_ || broken_.load(); });
    waiting_.fetch_sub(1);
    run.held_back.store(false);
  }
  void done(size_t i) {
    Run& run = runs_.at(i);
    run.stats->bytes.fetch_add(run.text.size());
    run.stats->elements.fetch_add(run.end - run.begin);
    // What waits is counted by its buffers, not its text: a short run
    // holds a whole buffer.
    run.held = run.text.capacity();
    ahead_.fetch_add(run.held);
    run.done.store(true);
    while (next_ready() && mu_.try_lock()) {
      std::lock_guard<std::mutex> lock(mu_, std::adopt_lock);
      pass_on();
    }
  }
  // A run failed: nothing more goes to the sink, and no writer waits for it.
  void failed() {
    broken_.store(true);
    wake_all();
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mu_);
    pass_on();
  }
  // A buffer for a run's text: one whose text the sink has taken, if any,
  // else a fresh one with its room made at once (grown from empty, a run's
  // text took ~9 reallocations and copies).
  std::string take_buffer() {
    {
      std::lock_guard<std::mutex> lock(spare_mu_);
      if (!spare_.empty()) {
        std::string s = std::move(spare_.back());
        spare_.pop_back();
        return s;
      }
    }
    std::string s;
    s.reserve(kRunRoom);
    return s;
  }
  // The buffers left over, to be freed with the rest.
  std::vector<std::string> leftover() { return std::move(spare_); }

 private:
  bool next_ready() const {
    const size_t n = next_.load();
    return !broken_.load() && n < runs_.count() && runs_.at(n).done.load();
  }
  // The sink keeps the piece; the buffer it leaves is kept for a later run
  // when reuse_, else freed. With several writers, freeing it here, in the
  // one lane that feeds the sink, cost more than the writes (blocks made on
  // other threads, large ones mapped and unmapped).
  void give(std::string& piece) {
    sink_.give(std::move(piece));
    if (!reuse_ || piece.capacity() < kSpareBytes || piece.capacity() > kRunRoom) {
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
      for (size_t n = next_.load(); !broken_.load() && n < runs_.count() && runs_.at(n).done.load();) {
        Run& run = runs_.at(n);
        ahead_.fetch_sub(run.held);
        give(run.before);
        give(run.text);
        next_.store(++n);
        wake_if_due(n);
      }
    } catch (...) {
      failed();
      throw;
    }
  }
  // After run n-1 went to the sink. Waking every writer held back at each
  // run passed on took as long as the sink's writes (a futex call per
  // writer, each taking the lock to look and sleep again): only the writer
  // of the run now next in line must go, and one more may once the text
  // ahead is within bounds. (A writer left asleep goes when a later run
  // passes, at the latest when its own run is next in line.)
  void wake_if_due(size_t n) {
    if (waiting_.load() == 0) return;
    if (n < runs_.count() && runs_.at(n).held_back.load()) return wake_all();
    if (ahead_.load() > text_ahead_) return;
    { std::lock_guard<std::mutex> lock(wait_mu_); }
    moved_.notify_one();
  }
  void wake_all() {
    if (waiting_.load() == 0) return;
    { std::lock_guard<std::mutex> lock(wait_mu_); }
    moved_.notify_all();
  }
  Runs& runs_;
  MapSink& sink_;
  const size_t text_ahead_;
  const bool reuse_;
  std::mutex mu_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> broken_{false};  // a run or the sink threw: nothing more goes to the sink
  std::atomic<size_t> ahead_{0};      // bytes of text done and not passed on
  std::atomic<int> waiting_{0};
  std::mutex wait_mu_;
  std::condition_variable moved_;
  std::mutex spare_mu_;
  std::vector<std::string> spare_;
};

// The failure of the run met first in output order, whichever writer met it.
class FirstFailure {
 public:
  void keep(size_t run, std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!failure_ || run < run_) failure_ = e, run_ = run;
  }
  void rethrow() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::mutex mu_;
  std::exception_ptr failure_;
  size_t run_ = 0;
};

}  // namespace

void write_map(Object&& art, const json::DumpOptions& opt, unsigned threads, MapSink& sink) {
  // The map is left whole and handed over once written. Freed run by run on
  // the disposal threads, those threads took cores from the writers (writing
  // took ~1.5x as long), and the pages freed went back to the system no
  // sooner; freed by a lone writer as it wrote, the frees were a third of
  // its time.
  const bool several = threads > 1;
  // A trim still waiting for the passes' frees would run beside the
  // writers, which stall on each heap it holds (on large trees the write
  // took 1.5x as long); the pages it would hand back are not the peak's.
  drop_pending_trims();
  Runs runs(art, opt);
  // (One writer passes each run on as soon as it is done.)
  const size_t ahead = threads > 1 ? std::max(kTextAhead, resident_bytes() / kTextAheadShare) : kTextAhead;
  InOrder in_order(runs, sink, ahead, several);
  FirstFailure failure;
  // Each writer takes the next run until none is left; a writer the pool
  // could not start finds none left.
  for_each_file(std::max(threads, 1u), threads, [&](size_t, unsigned) {
    for (size_t i; runs.claim(i);) {
      Run& run = runs.at(i);
      try {
        in_order.wait_turn(i);
        run.text = in_order.take_buffer();
        dump_run(run.text, run, opt);
        in_order.done(i);
      } catch (...) {
        failure.keep(i, std::current_exception());
        runs.stop();
        in_order.failed();
        return;
      }
    }
  });
  failure.rethrow();
  in_order.finish();
  sink.give(std::move(runs.tail()));
  dispose_later(std::make_unique<Object>(std::move(art)));
  dispose_later(std::make_unique<std::vector<std::string>>(in_order.leftover()));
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
