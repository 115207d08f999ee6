// The saved display chat and the resume files. Reads treat every
// operating-system, decoding and JSON failure as nothing stored; writes that
// fail are skipped. Every file is written private and whole, with the
// provider keys taken out.
#include <sys/stat.h>

#include <ctime>

#include "colloquy/session/private_file.h"
#include "colloquy/session/secrets.h"
#include "colloquy/session/session.h"
#include "colloquy/session/session_py.h"
#include "common/file_read.h"

namespace sorvo::colloquy::session {

namespace {

// record_exchange adds two entries per exchange, so 60 entries hold 30 exchanges.
constexpr Py_ssize_t kDisplayEntries = 60;
constexpr const char* kResumeHead =
    "[RESUMED SESSION -- this continues an earlier Sorvo session in this repo. The code may have changed since, so "
    "re-fetch before relying on specifics.]\n\n";
constexpr const char* kResumeTail = "\n\n[END OF RESUMED CONTEXT -- the user's new message follows.]\n\n";

// Reads the limit from the colloquy module on each call, so a changed value applies from the next
// use. -1 is a legal value as well as the error return, so the error state decides.
long long module_int(const char* name) {
  Ref v = colloquy_attr(name);
  long long n = PyLong_AsLongLong(v.get());
  if (n == -1 && PyErr_Occurred()) throw PythonError();
  return n;
}

// os.fspath(p) as file-system bytes; TypeError for what is not a path.
std::string fs_path(PyObject* p) {
  Ref s = check(PyOS_FSPath(p));
  if (PyBytes_Check(s.get())) return std::string(PyBytes_AS_STRING(s.get()), PyBytes_GET_SIZE(s.get()));
  Ref b = check(PyUnicode_EncodeFSDefault(s.get()));
  return std::string(PyBytes_AS_STRING(b.get()), PyBytes_GET_SIZE(b.get()));
}

// Going through pathlib.Path lets dir be a str or a path object.
Ref join(PyObject* dir, const char* name) {
  Ref path_cls = fh::module_attr("pathlib", "Path");
  Ref base = call(path_cls.get(), {dir});
  return check(PyNumber_TrueDivide(base.get(), text(name).get()));
}

// The file's text, or an empty Ref when it is missing, unreadable or not UTF-8.
Ref read_text(const std::string& path) {
  std::string bytes;
  // The disk read runs without the GIL and touches just C++ strings. Decoding needs the GIL and so
  // stays outside the lambda.
  bool ok = py::without_gil([&] { return read_file_bytes(path, bytes); });
  if (!ok) return {};
  Ref s(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
  if (!s) PyErr_Clear();
  return s;
}

// The file's JSON value, or an empty Ref for any read, decode or parse failure.
Ref read_json(const std::string& path) {
  Ref s = read_text(path);
  if (!s) return {};
  Ref loads = fh::module_attr("json", "loads");
  Ref v(PyObject_CallOneArg(loads.get(), s.get()));
  if (!v) {
    // json.loads reports malformed text with a ValueError subclass and too deep nesting with
    // RecursionError. Other errors, such as an interrupt, are passed on rather than read as an
    // empty file.
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_RecursionError))
      throw PythonError();
    PyErr_Clear();
  }
  return v;
}

// json.dumps(v, default=str) with the keys taken out, as UTF-8.
std::string json_file_text(PyObject* v) {
  Ref t = fh::json_text_default_str(v);
  // Keys are taken out of the finished JSON text, so one nested deep inside the value is reached
  // without walking it.
  return redact_keys(utf8_of(t.get()));
}

// os.makedirs(path, 0o700, exist_ok=True); false on an operating-system error.
bool make_dirs(PyObject* path) {
  Ref makedirs = fh::module_attr("os", "makedirs");
  Ref args = check(Py_BuildValue("(Oi)", path, 0700));
  // With exist_ok an existing directory counts as success, and its permissions are left as they
  // are.
  Ref kw = check(Py_BuildValue("{s:O}", "exist_ok", Py_True));
  Ref r(PyObject_Call(makedirs.get(), args.get(), kw.get()));
  if (r) return true;
  if (!PyErr_ExceptionMatches(PyExc_OSError)) throw PythonError();
  PyErr_Clear();
  return false;
}

// The limit counts characters rather than bytes, so the cut cannot split a UTF-8 sequence. Text
// shorter than n comes back whole.
Ref text_head(PyObject* s, Py_ssize_t n) {
  Ref t = PyUnicode_Check(s) ? Ref::borrow(s) : check(PyObject_Str(s));
  Ref clean = check(redact_keys_py(t.get()));  // before the cut, so no key is left half there
  return check(PyUnicode_Substring(clean.get(), 0, n));
}

Ref source_root(PyObject* self) { return get(get(self, "index").get(), "source_root"); }

void require_text(PyObject* v, const char* what) {
  if (!PyUnicode_Check(v)) raise(PyExc_TypeError, std::string(what) + " must be str");
}

}  // namespace

PyObject* enable_chat_history(PyObject* self, PyObject* path) {
  return guarded([&]() -> PyObject* {
    // Converted before the fields are set, so a value that is not a path raises with the session
    // unchanged.
    std::string where = fs_path(path);
    set(self, "remember_chat", new_bool(true));
    set(self, "chat_history_path", path);
    Ref v = read_json(where);
    // A missing, damaged or non-list file leaves display_log as it was. With 75 stored entries the
    // slice runs from 15 to 75 and keeps the newest 60.
    if (v && PyList_Check(v.get())) {
      Py_ssize_t n = PyList_GET_SIZE(v.get());
      set(self, "display_log", check(PyList_GetSlice(v.get(), n > kDisplayEntries ? n - kDisplayEntries : 0, n)));
    }
    return none_result();
  });
}

PyObject* record_exchange(PyObject* self, PyObject* user_text, PyObject* answer_html) {
  return guarded([&]() -> PyObject* {
    if (!flag(self, "remember_chat")) return none_result();
    // Both arguments are checked before the first append, so a bad one cannot leave a user entry
    // without its answer.
    require_text(user_text, "user_text");
    require_text(answer_html, "answer_html");
    Ref log = get(self, "display_log");
    for (auto [role, content] : {std::pair{"user", user_text}, std::pair{"assistant", answer_html}}) {
      Ref e = new_dict();
      fh::dict_set(e.get(), "role", text(role).get());
      fh::dict_set(e.get(), "content", content);
      append(log.get(), e);
    }
    Py_ssize_t n = PyList_GET_SIZE(log.get());
    // Deletes from the front of the same list object: 62 entries lose the oldest 2. The trim comes
    // before the write, so the file stays within the limit too.
    if (n > kDisplayEntries) check_rc(PyList_SetSlice(log.get(), 0, n - kDisplayEntries, nullptr));
    Ref path = get(self, "chat_history_path");
    // Without a path the log is kept in memory alone.
    if (path.get() == Py_None) return none_result();
    std::string where = fs_path(path.get());
    Ref parent = check(PyObject_GetAttrString(call(fh::module_attr("pathlib", "Path").get(), {path.get()}).get(), "parent"));
    if (!make_dirs(parent.get())) return none_result();
    // The text is built while the GIL is held, as it walks Python objects. The write needs just
    // the finished bytes, and its result is ignored, so a failed write does not fail the exchange.
    std::string data = json_file_text(log.get());
    py::without_gil([&] { return write_private(where, data); });
    return none_result();
  });
}

// Turns on resume logging and loads what an earlier session left. The loaded text goes into
// _resume_context, which ask puts before the next question it sends and then clears. No directory
// is created here; session_dir does that when something is to be written.
PyObject* enable_resume(PyObject* self) {
  return guarded([&]() -> PyObject* {
    Ref root = source_root(self);
    // With no source root there is no project folder to use, so resume_dir is not set here.
    if (root.get() == Py_None) return none_result();
    Ref dir = join(call(fh::module_attr("keepsake", "project_dir").get(), {root.get()}).get(), "session");
    set(self, "resume_dir", dir);
    std::string base = fs_path(dir.get()) + "/";

    Ref parts = new_list();
    if (Ref summary = read_text(base + "summary.md")) {
      Ref s = call_method(summary.get(), "strip");
      // A summary of nothing but whitespace counts as absent.
      if (PyUnicode_GET_LENGTH(s.get())) {
        Ref head = check(PyUnicode_Substring(s.get(), 0, module_int("RESUME_SUMMARY_MAX_CHARS")));
        append(parts.get(), check(PyUnicode_FromFormat(
                                "Summary of the earlier work (from its last context compaction):\n%U", head.get())));
      }
    }
    Ref recent = read_json(base + "recent.json");
    if (recent && PyList_Check(recent.get())) {
      Py_ssize_t n = PyList_GET_SIZE(recent.get()), keep = module_int("RESUME_EXCHANGES");
      Ref blocks = new_list();
      // With 12 stored exchanges and a limit of 5, reading starts at index 7. An entry in that
      // range that is not a dict is skipped without an older one taking its place.
      for (Py_ssize_t i = n > keep ? n - keep : 0; i < n; ++i) {
        PyObject* ex = PyList_GET_ITEM(recent.get(), i);
        if (!PyDict_Check(ex)) continue;
        Ref empty = text("");
        // Borrowed references, valid because the list holds the entry. A missing question or
        // answer becomes an empty string.
        PyObject* q = PyDict_GetItemString(ex, "q");
        PyObject* a = PyDict_GetItemString(ex, "a");
        Ref qs = check(PyObject_Str(q ? q : empty.get())), as = check(PyObject_Str(a ? a : empty.get()));
        append(blocks.get(), check(PyUnicode_FromFormat("User: %U\nSorvo: %U", qs.get(), as.get())));
      }
      if (PyList_GET_SIZE(blocks.get())) {
        Ref joined = check(PyUnicode_Join(text("\n\n").get(), blocks.get()));
        append(parts.get(), check(PyUnicode_FromFormat("The last exchanges:\n\n%U", joined.get())));
      }
    }
    // With no summary and no exchanges _resume_context is not set, so a heading without content is
    // not sent.
    if (!PyList_GET_SIZE(parts.get())) return none_result();
    Ref body = check(PyUnicode_Join(text("\n\n").get(), parts.get()));
    set(self, "_resume_context", check(PyUnicode_FromFormat("%s%U%s", kResumeHead, body.get(), kResumeTail)));
    return none_result();
  });
}

// Gives the resume directory, created if need be, or None when there is nowhere to write: resume
// is off, or the operating system refused one of the two creation steps. Callers must tell None,
// which means skip the write, from nullptr, which is an error.
PyObject* session_dir(PyObject* self) {
  return guarded([&]() -> PyObject* {
    Ref dir = get(self, "resume_dir");
    if (dir.get() == Py_None) return none_result();
    Ref ensure = fh::module_attr("keepsake", "ensure_sorvo_dir");
    Ref r(PyObject_CallOneArg(ensure.get(), source_root(self).get()));
    if (!r) {
      if (!PyErr_ExceptionMatches(PyExc_OSError)) throw PythonError();
      PyErr_Clear();
      return none_result();
    }
    if (!make_dirs(dir.get())) return none_result();
    return dir.release();
  });
}

// Reads the whole file, adds one exchange, cuts the list and writes it back. The trim follows the
// append, so the new exchange counts toward the limit and older ones fall off the front.
PyObject* log_resume_exchange(PyObject* self, PyObject* question, PyObject* answer) {
  return guarded([&]() -> PyObject* {
    Ref d(session_dir(self));
    if (!d) throw PythonError();
    if (d.get() == Py_None) return none_result();
    std::string path = fs_path(d.get()) + "/recent.json";
    Ref recent = read_json(path);
    // Unreadable or wrongly shaped content is replaced by a fresh list, so logging continues after
    // a damaged file.
    if (!recent || !PyList_Check(recent.get())) recent = new_list();
    Py_ssize_t cap = module_int("RESUME_TEXT_MAX_CHARS");
    Ref empty = text("");
    Ref ex = new_dict();
    fh::dict_set(ex.get(), "q", text_head(question, cap).get());
    // None or another falsy answer is stored as an empty string rather than as the word "None".
    fh::dict_set(ex.get(), "a", text_head(fh::truthy(answer) ? answer : empty.get(), cap).get());
    append(recent.get(), ex);
    Py_ssize_t n = PyList_GET_SIZE(recent.get()), keep = module_int("RESUME_EXCHANGES");
    Ref last = check(PyList_GetSlice(recent.get(), n > keep ? n - keep : 0, n));
    // text_head has already treated the new exchange; this pass also covers older entries read
    // back from the file.
    std::string data = json_file_text(last.get());
    py::without_gil([&] { return write_private(path, data); });
    return none_result();
  });
}

// Stores the dropped messages under a UTC time stamp, then replaces summary.md, which
// enable_resume reads. Returns the archive's path, or None when resume is off or a step fails on
// disk.
PyObject* archive_compacted(PyObject* self, PyObject* old, PyObject* summary) {
  return guarded([&]() -> PyObject* {
    Ref d(session_dir(self));
    if (!d) throw PythonError();
    if (d.get() == Py_None) return none_result();
    Ref folder = join(d.get(), "compacted");
    if (!make_dirs(folder.get())) return none_result();
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string data = json_file_text(old), chosen;
    std::string stem = fs_path(folder.get()) + "/" + stamp;
    // The archive goes first: if it cannot be written, the previous summary stays in place.
    // `chosen` receives the path that was used.
    if (py::without_gil([&] { return write_private_new(stem, ".json", data, chosen); }) != 0) return none_result();
    // An empty or non-str summary leaves the earlier summary.md alone, and the archive path is
    // still returned.
    if (PyUnicode_Check(summary) && PyUnicode_GET_LENGTH(summary)) {
      std::string body = redact_keys(utf8_of(summary));
      std::string target = fs_path(d.get()) + "/summary.md";
      if (py::without_gil([&] { return write_private(target, body); }) != 0) return none_result();
    }
    // Decodes with the file-system encoding, the reverse of fs_path, so names that are not valid
    // UTF-8 survive the round trip.
    return check(PyUnicode_DecodeFSDefaultAndSize(chosen.data(), static_cast<Py_ssize_t>(chosen.size()))).release();
  });
}

}  // namespace sorvo::colloquy::session
