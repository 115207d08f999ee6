// Live source reads: a symbol's lines from its file on disk, windowed and
// capped; a plain file under the root when no symbol matches; the list of
// every project file. Every read stays inside the project root.
#include <sys/stat.h>

#include "cartograph2/files/file_walk.h"
#include "cartograph2/files/py_guard.h"
#include "colloquy/index/dataflow.h"
#include "colloquy/support/result_limits.h"
#include "common/file_read.h"
#include "common/real_path.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// Reads source text from disk at call time and returns it in dict records with the line window
// used. read_source checks its numbers, resolves the name, then reads the node's file, or falls
// back to raw_file when nothing matches; read_raw_file goes straight to that fallback. Both routes
// resolve the root and the file to real paths and compare them before opening anything. Bound
// keeps "given" apart from the value, so an omitted bound differs from 0. all_repo_files is
// separate: it walks the root and keeps a complete result in the index.
struct Bound {
  bool given = false;
  long long v = 0;
};

// A window bound or cap: a whole number or null; otherwise the error record.
Ref read_bound(PyObject* o, const char* what, Bound& out) {
  // An empty Ref means success, with out left untouched for null; callers return early on a
  // non-empty one.
  if (!o || o == Py_None) return Ref();
  if (as_int(o, out.v)) {
    out.given = true;
    return Ref();
  }
  Ref r = own(PyObject_Repr(o));
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("error"),
       own(PyUnicode_FromFormat("%s must be a whole number or null, got %U", what, r.get())));
  return d;
}

// The lines of a regular file, decoded with replacement; false on any error.
bool read_lines(const std::string& path, std::string& text, std::vector<std::string_view>& lines) {
  struct stat st;
  // Directories, pipes and devices are refused before the read, since opening a pipe could block.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string bytes;
  if (!read_file_bytes(path, bytes)) return false;
  text = sorvo::text::decode_utf8_replace(bytes);
  // The lines are views into text, so the caller must keep text alive and unchanged while it uses
  // them.
  lines = sorvo::text::splitlines(text);
  return true;
}

std::string join_lines(const std::vector<std::string_view>& lines, long long a, long long b) {
  std::string out;
  long long n = static_cast<long long>(lines.size());
  for (long long i = std::max(a, 1LL); i <= b && i <= n; ++i) {
    if (i > std::max(a, 1LL)) out += '\n';
    out.append(lines[static_cast<size_t>(i - 1)]);
  }
  return out;
}

std::string path_text(PyObject* p) { return py::str_utf8(own(PyObject_Str(p)).get()); }

// The root (the working directory when there is none) resolved, and the
// file's path joined to it as the platform writes it.
std::string root_text(const CodeIndex& ix) {
  return ix.source_root.get() == Py_None ? std::string(".") : path_text(ix.source_root.get());
}

std::string joined(const CodeIndex& ix, PyObject* rel) {
  Ref p;
  if (ix.source_root.get() == Py_None) {
    Ref cls = own(PyObject_GetAttrString(own(PyImport_ImportModule("pathlib")).get(), "Path"));
    p = own(PyObject_CallOneArg(cls.get(), rel));
  } else {
    // In pathlib an absolute right side replaces the left one, so the joined path may lie outside
    // the root. The callers' path_inside test is what catches that.
    p = own(PyNumber_TrueDivide(ix.source_root.get(), rel));
  }
  return path_text(p.get());
}

void cut_source(PyObject* rec, const std::string& src, long long cap) {
  // Counts code points, so the cut never splits a UTF-8 sequence. cap must not be negative,
  // because it is cast to size_t; a cap of 0 leaves "" and the truncation note for any non-empty
  // text.
  size_t n = sorvo::text::cp_count(src);
  if (static_cast<long long>(n) > cap) {
    dset(rec, SORVO_KEY("source"), pstr(sorvo::text::cp_prefix(src, static_cast<size_t>(cap))));
    dset(rec, SORVO_KEY("truncated"),
         pstr("showing the first " + std::to_string(cap) + " characters of a " + std::to_string(n) +
              "-character span -- narrow the line window (or read a smaller symbol) for the rest"));
  } else {
    dset(rec, SORVO_KEY("source"), pstr(src));
  }
}

Ref raw_file(const CodeIndex& ix, PyObject* name, Bound w1, Bound w2) {
  // An empty Ref says that no such file can be read here; read_source turns it into an error
  // record. Without a root no raw file is read.
  if (ix.source_root.get() == Py_None || !name || !PyUnicode_Check(name)) return Ref();
  std::string arg = py::str_utf8(name);
  std::replace(arg.begin(), arg.end(), '\\', '/');
  // Leading slashes are dropped, so "/src/a.txt" means "src/a.txt" under the root.
  std::string rel(sorvo::text::lstrip_chars(sorvo::text::strip(arg), "/"));
  if (rel.empty()) return Ref();
  Ref rel_obj = pstr(rel);
  std::string candidate = py::fs_bytes(pstr(joined(ix, rel_obj.get())).get());
  auto root = real_path(py::fs_bytes(pstr(root_text(ix)).get()));
  auto real = real_path(candidate);
  // Links and ".." are resolved on both sides before the comparison, and the read below uses the
  // same resolved path that was compared.
  if (!root || !real || !path_inside(*real, *root)) return Ref();
  std::string text;
  std::vector<std::string_view> lines;
  if (!read_lines(*real, text, lines)) return Ref();
  long long n = static_cast<long long>(lines.size());
  long long a = 1, b = n;
  std::string note;
  if (w1.given || w2.given) {
    // A missing bound takes the file's own edge. In a 10-line file, start 20 without an end
    // becomes [20, 10], which is ignored with a note, and the whole file is shown.
    long long x = w1.given ? w1.v : 1, y = w2.given ? w2.v : n;
    if (x <= y) {
      a = std::max(1LL, x);
      b = std::min(n, y);
    } else {
      note = "ignored window [" + std::to_string(x) + ", " + std::to_string(y) + "] (start after end); showing the whole file";
    }
  }
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("id"), rel_obj);
  dset(d.get(), SORVO_KEY("path"), rel_obj);
  dset(d.get(), SORVO_KEY("start_line"), pint(a));
  dset(d.get(), SORVO_KEY("end_line"), pint(b));
  dset(d.get(), SORVO_KEY("kind"), pstr("file"));
  dset(d.get(), SORVO_KEY("not_indexed"), Py_True);
  dset(d.get(), SORVO_KEY("note"), pstr("read as a raw file -- not in the code map (no symbols/edges for it)"));
  if (!note.empty()) dset(d.get(), SORVO_KEY("window_note"), pstr(note));
  dset(d.get(), SORVO_KEY("source"), pstr(join_lines(lines, a, b)));
  return d;
}

Ref with_error(PyObject* brief_rec, const std::string& msg) {
  Ref d = own(PyDict_Copy(brief_rec));
  dset(d.get(), SORVO_KEY("error"), pstr(msg));
  return d;
}

}  // namespace

// Does no symbol lookup and applies no character cap. The result is an error record for a bad
// bound, or an empty Ref when raw_file finds nothing.
Ref read_raw_file(const CodeIndex& ix, PyObject* name, PyObject* start, PyObject* end) {
  Bound w1, w2;
  if (Ref e = read_bound(start, "start_line", w1)) return e;
  if (Ref e = read_bound(end, "end_line", w2)) return e;
  return raw_file(ix, name, w1, w2);
}

Ref read_source(const CodeIndex& ix, PyObject* name, PyObject* start, PyObject* end, PyObject* max_chars) {
  Bound w1, w2, cap;
  if (Ref e = read_bound(start, "start_line", w1)) return e;
  if (Ref e = read_bound(end, "end_line", w2)) return e;
  if (Ref e = read_bound(max_chars, "max_chars", cap)) return e;
  // A negative cap becomes 0, which cut_source needs.
  long long limit = cap.given ? std::max(0LL, cap.v) : kToolResultMaxChars;

  Id id;
  Ref b = resolve_one(ix, name, &id);
  if (!b) {
    Ref raw = raw_file(ix, name, w1, w2);
    if (!raw) {
      Ref r = own(PyObject_Repr(name));
      Ref d = new_dict();
      dset(d.get(), SORVO_KEY("error"), own(PyUnicode_Concat(pstr("no symbol or file matching ").get(), r.get())));
      return d;
    }
    PyObject* src = dget(raw.get(), SORVO_KEY("source"));
    // Only the text is shortened; start_line and end_line still describe the whole window.
    cut_source(raw.get(), utf8(src), limit);
    return raw;
  }
  if (id == kNoId) return b;

  const Node& n = ix.nodes[static_cast<size_t>(id)];
  PyObject* path_obj = n.path_obj.get() && PyUnicode_Check(n.path_obj.get()) ? n.path_obj.get() : nullptr;
  // Without a path the join gives the root itself; a directory is not a regular file, so the call
  // ends in an error record.
  Ref rel = path_obj ? Ref::borrow(path_obj) : pstr("");
  std::string file = joined(ix, rel.get());
  std::string file_fs = py::fs_bytes(pstr(file).get());
  auto root = real_path(py::fs_bytes(pstr(root_text(ix)).get()));
  auto real = real_path(file_fs);
  // A file that exists outside the root is told apart from one that cannot be resolved, which gets
  // the plain message below.
  if (real && (!root || !path_inside(*real, *root)))
    return with_error(b.get(), "source file not available at " + file + " (outside the project root)");
  std::string text;
  std::vector<std::string_view> lines;
  if (!real || !read_lines(*real, text, lines)) return with_error(b.get(), "source file not available at " + file);

  long long s1, s2;
  // A module spans the file as it is on disk now; other symbols use their stored lines.
  if (n.ui == Ui::Module) {
    s1 = 1;
    s2 = static_cast<long long>(lines.size());
  } else {
    s1 = n.has_start ? n.start : 0;
    // A missing end, or one before the start, shrinks the span to the start line.
    s2 = std::max(n.has_end ? n.end : s1, s1);
  }
  long long a = s1, z = s2;
  std::string note;
  if (w1.given || w2.given) {
    long long x = w1.given ? w1.v : s1, y = w2.given ? w2.v : s2;
    auto span = std::to_string(s1) + "-" + std::to_string(s2);
    auto window = "[" + std::to_string(x) + ", " + std::to_string(y) + "]";
    if (x > y) {
      note = "ignored window " + window + " (start after end); showing the whole symbol, lines " + span;
    } else {
      long long c1 = std::max(x, s1), c2 = std::min(y, s2);
      if (c1 > c2) {
        note = "requested window " + window + " is outside the symbol's span (" + span + "); showing the whole symbol";
      } else {
        a = c1;
        z = c2;
        if (c1 != x || c2 != y)
          note = "window clamped to the symbol's span; showing lines " + std::to_string(c1) + "-" + std::to_string(c2) +
                 " (symbol spans " + span + ")";
      }
    }
  }
  Ref d = own(PyDict_Copy(b.get()));
  dset(d.get(), SORVO_KEY("start_line"), pint(a));
  dset(d.get(), SORVO_KEY("end_line"), pint(z));
  if (!note.empty()) dset(d.get(), SORVO_KEY("window_note"), pstr(note));
  // join_lines stops at the file's last line, so if the file has become shorter, end_line can
  // exceed the text returned.
  cut_source(d.get(), join_lines(lines, a, z), limit);
  return d;
}

Ref all_repo_files(const CodeIndex& ix) {
  // Returns the cached list itself, so a change made by a caller would show in later calls.
  if (ix.all_files_set && ix.all_files_cache && ix.all_files_cache.get() != Py_None) return ix.all_files_cache;
  Ref list = new_list();
  if (ix.source_root.get() == Py_None) {
    ix.all_files_cache = list;
    ix.all_files_set = true;
    return list;
  }
  std::string target = py::fs_bytes(pstr(root_text(ix)).get());
  cartograph2::FileWalker walker(target, std::nullopt);
  try {
    while (auto p = walker.next()) {
      std::string_view path = *p;
      // Skips the root and one slash: root "/r" turns "/r/a.c" into "a.c". A root that already
      // ends in a slash needs no extra character.
      size_t cut = target.size() + (target.empty() || target.back() == '/' ? 0 : 1);
      if (path.size() <= cut || path.compare(0, target.size(), target) != 0) continue;
      std::string_view rel = path.substr(cut);
      lappend(list.get(), own(PyUnicode_DecodeFSDefaultAndSize(rel.data(), static_cast<Py_ssize_t>(rel.size()))));
    }
  } catch (const cartograph2::IgnoreFileDecodeError& e) {
    // Sets the Python error first, because PythonError only signals that one is pending.
    cartograph2::set_decode_error(e);
    throw PythonError();
  }
  if (walker.incomplete()) return list;  // a failed walk is not the complete list
  ix.all_files_cache = list;
  ix.all_files_set = true;
  return list;
}

}  // namespace sorvo::colloquy::index
