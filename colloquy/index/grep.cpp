// The raw text search: a regex over the real text of the map's code files,
// the web files, or every project file when the map holds none. Bounded by a
// match cap, a wall-clock budget and the engine's own backtracking limits; a
// pattern that does not compile is repaired or escaped and run again.
#include <sys/stat.h>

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

std::string lowered(std::string_view s) { return text::lower(s); }

std::unordered_set<std::string> skip_names(const std::string& root_fs) {
  cartograph2::ensure_files_tables_loaded();
  std::unordered_set<std::string> skip;
  for (const std::string& n : cartograph2::files_tables().default_skip_dirs) skip.insert(lowered(n));
  try {
    for (const std::string& n : cartograph2::load_ignore(root_fs)) skip.insert(lowered(n));
  } catch (const cartograph2::IgnoreFileDecodeError& e) {
    cartograph2::set_decode_error(e);
    throw PythonError();
  }
  return skip;
}

bool in_skipped_dir(std::string_view rel, const std::unordered_set<std::string>& skip) {
  for (std::string_view part : text::split(rel, "/"))
    if (skip.count(lowered(part))) return true;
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

// The file's text when it is a regular file inside the root (links resolved).
bool read_inside(const std::string& root_fs, const std::optional<std::string>& root_real, const Entry& e,
                 std::string& text) {
  if (!root_real) return false;
  std::string full = !e.fs.empty() && e.fs.front() == '/' ? e.fs : root_fs + "/" + e.fs;
  auto real = real_path(full);
  if (!real || !path_inside(*real, *root_real)) return false;
  struct stat st;
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string bytes;
  if (!read_file_bytes(*real, bytes)) return false;
  text = translate_newlines(text::decode_utf8_replace(bytes));
  return true;
}

std::string joined_lines(const std::vector<std::string_view>& lines, long long from, long long to) {
  std::string out;
  long long n = static_cast<long long>(lines.size());
  for (long long i = from; i <= to && i <= n; ++i) {
    if (i > from) out += '\n';
    out.append(lines[static_cast<size_t>(i - 1)]);
  }
  return out;
}

class Scan {
 public:
  Scan(const CodeIndex& ix, const Universe& u, const re::Regex& rx, const Settings& s, const std::string& root_fs)
      : ix_(ix), u_(u), rx_(rx), s_(s), root_fs_(root_fs), root_real_(real_path(root_fs)) {}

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
      std::string text;
      if (!read_inside(root_fs_, root_real_, e, text)) continue;
      search_file(a, i, text);
      if (a.timed_out) break;
    }
    return a;
  }

 private:
  bool passes(const Entry& e) const { return s_.filter.empty() || e.rel.find(s_.filter) != std::string::npos; }
  bool late() const { return Clock::now() > deadline_; }

  void search_file(Attempt& a, size_t entry, const std::string& text) {
    std::vector<std::string_view> lines = text::splitlines(text);
    std::vector<std::pair<long long, long long>> spans;
    try {
      if (s_.multiline) multiline_spans(a, text, lines, spans);
      else line_spans(a, lines, spans);
    } catch (const re::MatchLimitError&) {
      a.timed_out = true;  // the engine's backtracking bound ends the attempt as the budget does
    }
    for (auto [start, end] : spans) {
      ++a.total;
      if (static_cast<long long>(a.hits.size()) >= s_.max_matches) continue;
      a.hits.push_back(make_hit(entry, lines, start, end));
    }
  }

  void line_spans(Attempt& a, const std::vector<std::string_view>& lines,
                  std::vector<std::pair<long long, long long>>& spans) {
    for (size_t i = 0; i < lines.size(); ++i) {
      long long n = static_cast<long long>(i) + 1;
      if (rx_.search(lines[i])) spans.emplace_back(n, n);
      if (n % kLinesPerClockCheck == 0 && late()) {
        a.timed_out = true;
        return;
      }
    }
  }

  // Line numbers count every boundary the line split uses, not LF alone.
  void multiline_spans(Attempt& a, const std::string& text, const std::vector<std::string_view>& lines,
                       std::vector<std::pair<long long, long long>>& spans) {
    std::vector<size_t> breaks;
    for (std::string_view l : lines) {
      size_t at = static_cast<size_t>(l.data() - text.data()) + l.size();
      if (at < text.size()) breaks.push_back(at);
    }
    auto line_at = [&](size_t pos) {
      return 1 + static_cast<long long>(std::lower_bound(breaks.begin(), breaks.end(), pos) - breaks.begin());
    };
    rx_.finditer(text, [&](const re::Match& m) {
      size_t start = static_cast<size_t>(m.start()), last = start;
      if (static_cast<size_t>(m.end()) > start) {
        last = static_cast<size_t>(m.end()) - 1;
        while (last > start && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
      }
      spans.emplace_back(line_at(start), line_at(last));
      if (late()) {
        a.timed_out = true;
        return false;
      }
      return true;
    });
  }

  Hit make_hit(size_t entry, const std::vector<std::string_view>& lines, long long start, long long end) const {
    Hit h{entry, start, end, {}, kNoId, 0, {}};
    h.text = std::string(text::cp_prefix(text::strip(joined_lines(lines, start, end)), kTextCut));
    h.in = resolve_line_locator(ix_, u_.entries[entry].rel + ":" + std::to_string(start));
    if (s_.context > 0) {
      long long n = static_cast<long long>(lines.size());
      h.first = std::max(1LL, start - s_.context);
      for (long long i = h.first; i <= std::min(n, end + s_.context); ++i)
        h.context.emplace_back(text::cp_prefix(lines[static_cast<size_t>(i - 1)], kContextCut));
    }
    return h;
  }

  const CodeIndex& ix_;
  const Universe& u_;
  const re::Regex& rx_;
  const Settings& s_;
  const std::string& root_fs_;
  std::optional<std::string> root_real_;
  Clock::time_point deadline_;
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
