// The raw text search: a regex over the real text of the map's code files,
// the web files, or every project file when the map holds none. Bounded by a
// match cap, a wall-clock budget and the engine's own backtracking limits; a
// pattern that does not compile is repaired or escaped and run again.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "cartograph2/files/file_tables.h"
#include "cartograph2/files/file_walk.h"
#include "cartograph2/files/py_guard.h"
#include "colloquy/index/dataflow.h"
#include "colloquy/index/inventory.h"
#include "colloquy/support/grep_repair.h"
#include "common/file_read.h"
#include "common/real_path.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kTextCut = 300, kContextCut = 200;
constexpr long long kContextMax = 25, kLinesPerClockCheck = 2000;

struct Entry {
  Ref obj;          // the path as the universe names it
  std::string rel;  // its text, for the filter and the locator
  std::string fs;   // its file-system bytes
};

struct Settings {
  long long max_matches = kGrepMaxMatches;
  double seconds = kGrepTimeLimitS;
  std::string seconds_text = "30";
  long long context = 0;
  bool multiline = false;
  std::string filter;  // empty: no filter
};

struct Hit {
  size_t entry;
  long long line, end;
  std::string text;
  Id in = kNoId;
  long long first = 0;
  std::vector<std::string> context;
};

struct Attempt {
  std::vector<Hit> hits;
  long long total = 0, scanned = 0, n_files = 0;
  bool timed_out = false;
};

// int(value) as the host reads it, clamped to 0..25; 0 without a reading.
long long context_lines(PyObject* o) {
  PyObject* v = PyNumber_Long(o);
  if (!v) {
    PyErr_Clear();
    return 0;
  }
  Ref n(v);
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
  if (overflow) return overflow > 0 ? kContextMax : 0;
  return std::max(0LL, std::min(x, kContextMax));
}

void read_limits(Settings& s) {
  long long cap;
  if (as_int(module_constant("GREP_MAX_MATCHES").get(), cap)) s.max_matches = cap;
  Ref budget = module_constant("GREP_TIME_LIMIT_S");
  double secs = PyFloat_AsDouble(budget.get());
  if (secs == -1.0 && PyErr_Occurred()) throw PythonError();
  s.seconds = secs;
  s.seconds_text = utf8(own(PyObject_Str(budget.get())).get());
}

std::unordered_set<std::string> skip_names(const std::string& root_fs) {
  cartograph2::ensure_files_tables_loaded();
  std::unordered_set<std::string> skip;
  for (const std::string& n : cartograph2::files_tables().default_skip_dirs) skip.insert(text::lower(n));
  try {
    for (const std::string& n : cartograph2::load_ignore(root_fs)) skip.insert(text::lower(n));
  } catch (const cartograph2::IgnoreFileDecodeError& e) {
    cartograph2::set_decode_error(e);
    throw PythonError();
  }
  return skip;
}

bool in_skipped_dir(std::string_view rel, const std::unordered_set<std::string>& skip) {
  for (std::string_view part : text::split(rel, "/"))
    if (skip.count(text::lower(part))) return true;
  return false;
}

class Universe {
 public:
  std::vector<Entry> entries;

  // False when the path is no text or already taken.
  bool add(PyObject* path, const std::unordered_set<std::string>* skip) {
    if (!path || !PyUnicode_Check(path)) return false;
    std::string rel = utf8(path);
    if (taken_.count(rel) || (skip && in_skipped_dir(rel, *skip))) return false;
    taken_.insert(rel);
    entries.push_back({Ref::borrow(path), std::move(rel), py::fs_bytes(path)});
    return true;
  }

 private:
  std::unordered_set<std::string> taken_;
};

Universe build_universe(CodeIndex& ix, const std::string& root_fs) {
  Universe u;
  for (const FileRec& f : ix.files) u.add(f.path_obj.get(), nullptr);
  auto skip = skip_names(root_fs);
  Ref m = markup(ix);
  if (PyObject* files = dget(m.get(), SORVO_KEY("files")); files && PyDict_Check(files)) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(files, &pos, &k, &v)) u.add(k, &skip);
  }
  if (ix.files.empty()) {
    Ref all = all_repo_files(ix);
    Seq seq(all.get(), "_all_repo_files");
    for (Py_ssize_t i = 0; i < seq.size(); ++i) u.add(seq[i], &skip);
  }
  return u;
}

// Universal newlines: CR LF and a lone CR read as LF.
std::string translate_newlines(std::string s) {
  if (s.find('\r') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') out += s[i];
    else {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
  }
  return out;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Opens rel below the root directory without ever leaving it: -1 with errno
// EXDEV when the resolution would leave it, ENOSYS where the kernel cannot say.
int open_beneath(int root_fd, const std::string& rel) {
  struct open_how how {};
  how.flags = kReadFlags;
  how.resolve = RESOLVE_BENEATH;
  return static_cast<int>(::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how));
}

// The bytes of a regular file whose path, links followed, lies inside the
// resolved root. Whatever resolves outside is never opened.
bool read_inside(int root_fd, const std::string& root_real, const std::string& root_fs, const std::string& rel,
                 std::string& bytes) {
  Fd in;
  if (root_fd >= 0) in.fd = open_beneath(root_fd, rel);
  if (in.fd < 0) {
    if (root_fd >= 0 && errno != EXDEV && errno != ENOSYS && errno != EPERM) return false;
    // An absolute link that points back inside, or no resolution control:
    // resolve the whole path and test it.
    std::string full = !rel.empty() && rel.front() == '/' ? rel : root_fs + "/" + rel;
    auto real = real_path(full);
    if (!real || !path_inside(*real, root_real)) return false;
    in.fd = ::open(real->c_str(), kReadFlags);
    if (in.fd < 0) return false;
  }
  struct stat st;
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return read_fd_bytes(in.fd, bytes, static_cast<long long>(st.st_size));
}

// UTF-8 with undecodable bytes replaced and universal newlines.
void to_text(std::string& bytes, std::string& text) {
  if (text::is_valid_utf8(bytes)) text.swap(bytes);
  else text = text::decode_utf8_replace(bytes);
  if (std::memchr(text.data(), '\r', text.size())) text = translate_newlines(std::move(text));
}

// The lines of a text as str.splitlines cuts them (the text already has LF
// for CR LF and CR), as byte offsets of the separators.
class LineMap {
 public:
  explicit LineMap(std::string_view text) : text_(text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
      unsigned char b = p[i];
      if (b == '\n' || b == '\v' || b == '\f' || b == '\r' || (b >= 0x1c && b <= 0x1e)) {
        breaks_.push_back(i);
      } else if (b == 0xC2 && i + 1 < n && p[i + 1] == 0x85) {
        breaks_.push_back(i++);
      } else if (b == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        breaks_.push_back(i);
        i += 2;
      }
    }
    count_ = static_cast<long long>(breaks_.size()) + (start(static_cast<long long>(breaks_.size()) + 1) < n ? 1 : 0);
  }

  long long count() const { return count_; }
  // 1 + the number of separators before pos.
  long long line_of(size_t pos) const {
    return 1 + static_cast<long long>(std::lower_bound(breaks_.begin(), breaks_.end(), pos) - breaks_.begin());
  }
  size_t start(long long k) const {
    if (k <= 1) return 0;
    size_t b = breaks_[static_cast<size_t>(k - 2)];
    auto lead = static_cast<unsigned char>(text_[b]);
    return b + (lead == 0xC2 ? 2 : lead == 0xE2 ? 3 : 1);
  }
  size_t end(long long k) const {
    return static_cast<size_t>(k - 1) < breaks_.size() ? breaks_[static_cast<size_t>(k - 1)] : text_.size();
  }
  std::string_view line(long long k) const { return text_.substr(start(k), end(k) - start(k)); }

  // Lines from..to (1-based, those that exist) joined with LF.
  std::string joined(long long from, long long to) const {
    std::string out;
    for (long long i = from; i <= to && i <= count_; ++i) {
      if (i > from) out += '\n';
      out.append(line(i));
    }
    return out;
  }

 private:
  std::string_view text_;
  std::vector<size_t> breaks_;
  long long count_ = 0;
};

// Whether a match inside one line of a whole text is also a match of that
// line searched alone: no anchor and no look-around can tell the two apart
// (\b and \B cannot: every separator is a non-word character).
bool line_independent(std::string_view pattern) {
  if (pattern.find_first_of("^$") != std::string_view::npos) return false;
  for (std::string_view t : {"\\A", "\\Z", "\\z", "\\G", "(?<", "(?=", "(?!"})
    if (pattern.find(t) != std::string_view::npos) return false;
  return true;
}

class Scan {
 public:
  Scan(const CodeIndex& ix, const Universe& u, const re::Regex& rx, const Settings& s, const std::string& root_fs)
      : ix_(ix), u_(u), rx_(rx), s_(s), root_fs_(root_fs), root_real_(real_path(root_fs)),
        jump_(line_independent(rx.pattern())) {
    if (root_real_) root_fd_.fd = ::open(root_real_->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }

  Attempt run() {
    Attempt a;
    for (const Entry& e : u_.entries)
      if (passes(e)) ++a.n_files;
    double secs = std::isnan(s_.seconds) ? 1e9 : std::min(s_.seconds, 1e9);
    deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
    for (size_t i = 0; i < u_.entries.size(); ++i) {
      const Entry& e = u_.entries[i];
      if (!passes(e)) continue;
      if (late()) {
        a.timed_out = true;
        break;
      }
      ++a.scanned;
      if (!root_real_ || !read_inside(root_fd_.fd, *root_real_, root_fs_, e.fs, bytes_)) continue;
      to_text(bytes_, text_);
      search_file(a, i, text_);
      if (a.timed_out) break;
    }
    return a;
  }

 private:
  using Spans = std::vector<std::pair<long long, long long>>;

  bool passes(const Entry& e) const { return s_.filter.empty() || e.rel.find(s_.filter) != std::string::npos; }
  bool late() const { return Clock::now() > deadline_; }

  void search_file(Attempt& a, size_t entry, const std::string& text) {
    std::optional<LineMap> lines;
    Spans spans;
    try {
      if (s_.multiline) multiline_spans(a, text, lines, spans);
      else if (jump_) jump_spans(a, text, lines, spans);
      else line_spans(a, lines.emplace(text), 1, spans);
    } catch (const re::MatchLimitError&) {
      a.timed_out = true;  // the engine's backtracking bound ends the attempt as the budget does
    }
    for (auto [start, end] : spans) {
      ++a.total;
      if (static_cast<long long>(a.hits.size()) >= s_.max_matches) continue;
      a.hits.push_back(make_hit(entry, *lines, start, end));
    }
  }

  // True when the budget ran out after line n.
  bool late_after(long long n) const { return n % kLinesPerClockCheck == 0 && late(); }

  void line_spans(Attempt& a, const LineMap& lines, long long from, Spans& spans) {
    for (long long n = from; n <= lines.count(); ++n) {
      if (rx_.search(lines.line(n))) spans.emplace_back(n, n);
      if (late_after(n)) {
        a.timed_out = true;
        return;
      }
    }
  }

  // Line mode for a pattern whose in-line matches read the same in the whole
  // text: one search of the text finds the next line that can hold a match,
  // and only a match that runs past its line is checked on the line alone.
  void jump_spans(Attempt& a, const std::string& text, std::optional<LineMap>& lines, Spans& spans) {
    size_t pos = 0;
    long long checked = 0;  // lines passed, for the clock checks
    while (pos <= text.size()) {
      std::optional<re::Match> m;
      try {
        m = rx_.search(text, pos);
      } catch (const re::MatchLimitError&) {
        if (!lines) lines.emplace(text);
        line_spans(a, *lines, lines->line_of(pos), spans);  // the lines alone may stay within bounds
        return;
      }
      if (!m) break;
      if (!lines) lines.emplace(text);
      long long n = lines->line_of(static_cast<size_t>(m->start()));
      if (n > lines->count()) break;
      if (static_cast<size_t>(m->end()) <= lines->end(n) || rx_.search(lines->line(n))) spans.emplace_back(n, n);
      for (long long k = checked + 1; k <= n; ++k)
        if (late_after(k)) {
          a.timed_out = true;
          return;
        }
      checked = n;
      if (n >= lines->count()) break;
      pos = lines->start(n + 1);
    }
  }

  // Line numbers count every boundary the line split uses, not LF alone.
  void multiline_spans(Attempt& a, const std::string& text, std::optional<LineMap>& lines, Spans& spans) {
    std::vector<std::pair<size_t, size_t>> at;  // (start, start of the last character)
    rx_.finditer(text, [&](const re::Match& m) {
      size_t start = static_cast<size_t>(m.start()), last = start;
      if (static_cast<size_t>(m.end()) > start) {
        last = static_cast<size_t>(m.end()) - 1;
        while (last > start && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
      }
      at.emplace_back(start, last);
      if (late()) {
        a.timed_out = true;
        return false;
      }
      return true;
    });
    if (at.empty()) return;
    lines.emplace(text);
    for (auto [start, last] : at) spans.emplace_back(lines->line_of(start), lines->line_of(last));
  }

  Hit make_hit(size_t entry, const LineMap& lines, long long start, long long end) const {
    Hit h{entry, start, end, {}, kNoId, 0, {}};
    h.text = std::string(text::cp_prefix(text::strip(lines.joined(start, end)), kTextCut));
    h.in = resolve_line_locator(ix_, u_.entries[entry].rel + ":" + std::to_string(start));
    if (s_.context > 0) {
      h.first = std::max(1LL, start - s_.context);
      for (long long i = h.first; i <= std::min(lines.count(), end + s_.context); ++i)
        h.context.emplace_back(text::cp_prefix(lines.line(i), kContextCut));
    }
    return h;
  }

  const CodeIndex& ix_;
  const Universe& u_;
  const re::Regex& rx_;
  const Settings& s_;
  const std::string& root_fs_;
  std::optional<std::string> root_real_;
  Fd root_fd_;
  bool jump_;
  Clock::time_point deadline_;
  std::string bytes_, text_;  // reused from file to file
};

bool needs_regex_hint(std::string_view pattern) {
  return pattern.find_first_of("()[]{}*+?|\\") != std::string_view::npos;
}

Ref attempt_record(const CodeIndex& ix, const Universe& u, const Attempt& a, const Settings& s,
                   std::string_view pattern) {
  Ref matches = new_list();
  for (const Hit& h : a.hits) {
    Ref m = new_dict();
    dset(m.get(), SORVO_KEY("path"), u.entries[h.entry].obj);
    dset(m.get(), SORVO_KEY("line"), pint(h.line));
    if (h.end != h.line) dset(m.get(), SORVO_KEY("end_line"), pint(h.end));
    dset(m.get(), SORVO_KEY("text"), pstr(h.text));
    if (h.in != kNoId && !ix.text(h.in).empty()) dset(m.get(), SORVO_KEY("in"), ix.id_str(h.in));
    if (s.context > 0) {
      Ref c = new_dict();
      dset(c.get(), SORVO_KEY("first_line"), pint(h.first));
      Ref l = new_list();
      for (const std::string& line : h.context) lappend(l.get(), pstr(line));
      dset(c.get(), SORVO_KEY("lines"), l);
      dset(m.get(), SORVO_KEY("context"), c);
    }
    lappend(matches.get(), m);
  }
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("matches"), matches);
  dset(d.get(), SORVO_KEY("count"), pint(a.total));
  long long shown = static_cast<long long>(a.hits.size());
  std::string note;
  if (a.timed_out) {
    dset(d.get(), SORVO_KEY("timed_out"), Py_True);
    note = "stopped after " + s.seconds_text + "s having searched " + std::to_string(a.scanned) + " of " +
           std::to_string(a.n_files) + " files (" + std::to_string(a.total) +
           " matches so far) -- pass `path` to narrow it, or simplify the pattern";
  } else if (a.total > shown) {
    note = std::to_string(a.total) + " matches total; first " + std::to_string(shown) +
           " shown -- narrow the pattern or pass `path` for the rest";
  } else if (a.total == 0) {
    note = "no matches";
    if (needs_regex_hint(pattern))
      note += " -- `pattern` is a REGEX; if you meant that as literal text, re-run with `" + re::escape(pattern) + "`";
  }
  if (!note.empty()) dset(d.get(), SORVO_KEY("note"), pstr(note));
  return d;
}

struct Run {
  CodeIndex& ix;
  Universe& u;
  Settings& s;
  const std::string& root_fs;

  Ref operator()(const re::Regex& rx, std::string_view pattern) {
    Attempt a = py::without_gil([&] { return Scan(ix, u, rx, s, root_fs).run(); });
    return attempt_record(ix, u, a, s, pattern);
  }
};

long long count_of(const Ref& rec) {
  long long n = 0;
  as_int(dget(rec.get(), SORVO_KEY("count")), n);
  return n;
}

}  // namespace

Ref grep(CodeIndex& ix, PyObject* pattern, PyObject* path, PyObject* context, PyObject* multiline) {
  if (ix.source_root.get() == Py_None) {
    Ref d = new_dict();
    dset(d.get(), SORVO_KEY("error"), pstr("no source root available for a raw text search"));
    return d;
  }
  if (!PyUnicode_Check(pattern)) {
    PyErr_SetString(PyExc_TypeError, PyBytes_Check(pattern) || PyByteArray_Check(pattern)
                                         ? "cannot use a bytes pattern on a string-like object"
                                         : "first argument must be string or compiled pattern");
    throw PythonError();
  }
  Settings s;
  if (path && path != Py_None) {
    if (!PyUnicode_Check(path)) {
      PyErr_Format(PyExc_TypeError, "'in <string>' requires string as left operand, not %.100s", Py_TYPE(path)->tp_name);
      throw PythonError();
    }
    s.filter = utf8(path);
  }
  int truth = PyObject_IsTrue(multiline);
  if (truth < 0) throw PythonError();
  s.multiline = truth == 1;
  s.context = context_lines(context);
  read_limits(s);
  uint32_t flags = s.multiline ? re::DOTALL : 0;

  std::string text = utf8(pattern);
  std::string root_fs = py::fs_bytes(ix.source_root.get());
  std::optional<re::Regex> rx;
  std::string error;
  try {
    rx.emplace(text, flags);
  } catch (const re::PatternError& e) {
    error = e.what();
  }
  Universe u = build_universe(ix, root_fs);
  Run run{ix, u, s, root_fs};
  if (rx) return run(*rx, text);

  // Candidates: the pattern with its unpaired brackets escaped (when that
  // compiles), then the whole pattern escaped.
  std::vector<std::pair<std::string, std::unique_ptr<re::Regex>>> candidates;
  std::string repaired = repair_unbalanced(text);
  if (repaired != text) {
    try {
      candidates.emplace_back(repaired, std::make_unique<re::Regex>(repaired, flags));
    } catch (const re::PatternError&) {
    }
  }
  std::string escaped = re::escape(text);
  candidates.emplace_back(escaped, std::make_unique<re::Regex>(escaped, flags));
  Ref chosen;
  std::string used;
  for (auto& [cand, crx] : candidates) {
    Ref r = run(*crx, cand);
    if (!chosen) {
      chosen = r;
      used = cand;
    }
    if (count_of(r) != 0) {
      chosen = r;
      used = cand;
      break;
    }
  }
  std::string note = "\"" + text + "\" is not a valid regex (" + error + ") -- searched for `" + used +
                     "` instead, escaping the part that would not compile so it reads as literal text. Re-run with a "
                     "corrected regex if you meant something else.";
  std::string prior;
  if (count_of(chosen) != 0) prior = utf8(dget(chosen.get(), SORVO_KEY("note")));
  else prior = "no matches for that either";
  if (!prior.empty()) note += " (" + prior + ")";
  dset(chosen.get(), SORVO_KEY("note"), pstr(note));
  dset(chosen.get(), SORVO_KEY("pattern_used"), pstr(used));
  return chosen;
}

}  // namespace sorvo::colloquy::index
