#include "cartograph2/driver/py_driver.h"
#include "cartograph2/files/py_guard.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "cartograph2/driver/analysis_pool.h"
#include "cartograph2/driver/coupling_meta.h"
#include "cartograph2/driver/driver.h"
#include "cartograph2/driver/host_path.h"
#include "cartograph2/driver/map_json.h"
#include "cartograph2/files/analyze_file.h"
#include "cartograph2/files/file_tables.h"
#include "cartograph2/files/file_walk.h"
#include "cartograph2/resolution/records.h"
#include "common/atomic_write.h"
#include "common/dispose_later.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/pyconv.h"

namespace sorvo::cartograph2::pydriver {

namespace {

using py::Ref;

// Holds the GIL for a host callback made from native work that released it.
struct GilHold {
  PyGILState_STATE st = PyGILState_Ensure();
  ~GilHold() { PyGILState_Release(st); }
};

void set_file_error(const FileReadError& e) {
  Ref name(PyUnicode_DecodeFSDefaultAndSize(e.path.data(), static_cast<Py_ssize_t>(e.path.size())));
  errno = e.err;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name ? name.get() : Py_None);
}

// The host's own text for one file's failure: type(e).__name__ + ": " +
// str(e). Whatever is not an ordinary error (an interrupt, an exit request)
// passes on.
std::string host_error_detail(std::exception_ptr e) {
  GilHold gil;
  try {
    std::rethrow_exception(e);
  } catch (const FileReadError& x) {
    set_file_error(x);
  } catch (...) {
    set_python_error_from_current();
  }
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (!type || !PyErr_GivenExceptionMatches(type, PyExc_Exception)) {
    PyErr_Restore(type, value, tb);
    throw PythonError();
  }
  Ref t(type), v(value), trace(tb);
  std::string out;
  Ref name(PyType_GetName(reinterpret_cast<PyTypeObject*>(type)));
  Ref msg(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
  if (!name || !msg) {
    PyErr_Clear();
    return driver::native_error_detail(e);
  }
  out = py::str_utf8(name.get()) + ": " + py::str_utf8(msg.get());
  return out;
}

Ref call_method(PyObject* o, const char* name) {
  Ref r(PyObject_CallMethod(o, name, nullptr));
  r.check();
  return r;
}

// pathlib's resolution of the target, so that `root` is the host's own text
// form of the path (links followed; a missing path still resolves).
driver::Target resolve_target(PyObject* target) {
  if (PyUnicode_CheckExact(target))
    if (std::optional<ResolvedPath> r = resolve_plain_path(target)) {
      driver::Target t;
      t.is_dir = r->is_dir;
      t.path = py::fs_bytes(r->resolved.get());
      t.base = py::fs_bytes(r->base.get());
      t.root_text = py::str_utf8(r->base.get());
      return t;
    }
  Ref pathlib(PyImport_ImportModule("pathlib"));
  pathlib.check();
  Ref path(PyObject_CallMethod(pathlib.get(), "Path", "O", target));
  path.check();
  Ref resolved = call_method(path.get(), "resolve");
  Ref is_dir = call_method(resolved.get(), "is_dir");
  driver::Target t;
  t.is_dir = PyObject_IsTrue(is_dir.get()) == 1;
  Ref base = t.is_dir ? resolved : Ref(PyObject_GetAttrString(resolved.get(), "parent"));
  base.check();
  Ref root(PyObject_Str(base.get()));
  root.check();
  t.path = py::fs_bytes(resolved.get());
  t.base = py::fs_bytes(base.get());
  t.root_text = py::str_utf8(root.get());
  return t;
}

std::vector<std::string> names_of(PyObject* collection) {
  std::vector<std::string> out;
  Ref it(PyObject_GetIter(collection));
  it.check();
  for (;;) {
    Ref x(PyIter_Next(it.get()));
    if (!x) break;
    if (!PyUnicode_Check(x.get())) {
      PyErr_Format(PyExc_TypeError, "directory names must be str, not %.80s", Py_TYPE(x.get())->tp_name);
      throw PythonError();
    }
    out.push_back(py::str_utf8(x.get()));
  }
  if (PyErr_Occurred()) throw PythonError();
  return out;
}

PyObject* string_list(const std::vector<std::string>& items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  list.check();
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* s = py::to_python_str(items[i]);
    if (!s) throw PythonError();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

PyObject* string_set(const driver::NameSet& items) {
  Ref set(PySet_New(nullptr));
  set.check();
  for (const std::string& s : items) {
    Ref x(py::to_python_str(s));
    if (!x || PySet_Add(set.get(), x.get()) < 0) throw PythonError();
  }
  return set.release();
}

// The records a host transform saw, kept so that the artifact's `files` are
// those very objects (and that very list).
struct HostRecords {
  Ref list;
};

driver::Hooks host_hooks(PyObject* on_progress, PyObject* transform, HostRecords& kept) {
  driver::Hooks hooks;
  hooks.describe = host_error_detail;
  if (on_progress && on_progress != Py_None) {
    hooks.on_progress = [on_progress](size_t done, size_t total) {
      GilHold gil;
      Ref r(PyObject_CallFunction(on_progress, "nn", static_cast<Py_ssize_t>(done), static_cast<Py_ssize_t>(total)));
      r.check();
    };
  }
  if (transform && transform != Py_None) {
    hooks.pre_edge_transform = [transform, &kept](Array& records) {
      GilHold gil;
      Ref list(PyList_New(static_cast<Py_ssize_t>(records.size())));
      list.check();
      for (size_t i = 0; i < records.size(); ++i) {
        PyObject* r = py::to_python(records[i]);
        if (!r) throw PythonError();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), r);
        records[i] = Value();
      }
      kept.list = list;
      Ref ignored(PyObject_CallOneArg(transform, list.get()));
      ignored.check();
      // The transform works in place, on the records and on the list itself.
      Array back;
      Py_ssize_t n = PyList_GET_SIZE(list.get());
      back.reserve(static_cast<size_t>(n));
      for (Py_ssize_t i = 0; i < n; ++i) back.push_back(py::from_python(PyList_GET_ITEM(list.get(), i)));
      records = std::move(back);
    };
  }
  return hooks;
}

// Brings a host record in line with its native counterpart after the passes:
// the working keys the passes removed go, keys they added come.
void sync_record(PyObject* dict, const Value& rec) {
  if (!PyDict_Check(dict) || !rec.is_object()) return;
  const Object& o = rec.as_object();
  Ref keys(PyDict_Keys(dict));
  keys.check();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* k = PyList_GET_ITEM(keys.get(), i);
    if (!PyUnicode_Check(k) || !o.contains(py::str_utf8(k)))
      if (PyDict_DelItem(dict, k) < 0) throw PythonError();
  }
  for (const auto& [key, value] : o) {
    Ref k(py::to_python_str(key));
    k.check();
    int has = PyDict_Contains(dict, k.get());
    if (has < 0) throw PythonError();
    if (has) continue;
    Ref v(py::to_python(value));
    if (!v || PyDict_SetItem(dict, k.get(), v.get()) < 0) throw PythonError();
  }
}

// One table of the artifact, each element (or member) freed as soon as it is
// converted, so the native and the host copy never both hold the whole table.
PyObject* consume_to_python(Value& v) {
  if (v.is_array()) {
    Array& a = v.as_array();
    Ref list(PyList_New(static_cast<Py_ssize_t>(a.size())));
    list.check();
    for (size_t i = 0; i < a.size(); ++i) {
      PyObject* item = py::to_python(a[i]);
      if (!item) throw PythonError();
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
      a[i] = Value();
    }
    return list.release();
  }
  if (v.is_object()) {
    Ref dict(PyDict_New());
    dict.check();
    for (auto& [key, item] : v.as_object()) {
      Ref k(py::to_python_str(key));
      k.check();
      Ref x(py::to_python(item));
      if (!x || PyDict_SetItem(dict.get(), k.get(), x.get()) < 0) throw PythonError();
      item = Value();
    }
    return dict.release();
  }
  return py::to_python(v);
}

// The artifact as a dict; each native part is freed once converted.
PyObject* artifact_to_python(Object& art, HostRecords& kept) {
  Ref d(PyDict_New());
  d.check();
  for (auto& [key, value] : art) {
    Ref v;
    if (key == "files" && kept.list && value.is_array() &&
        static_cast<size_t>(PyList_GET_SIZE(kept.list.get())) == value.as_array().size()) {
      const Array& recs = value.as_array();
      for (size_t i = 0; i < recs.size(); ++i) sync_record(PyList_GET_ITEM(kept.list.get(), i), recs[i]);
      v = kept.list;
    } else {
      v = Ref(consume_to_python(value));
    }
    v.check();
    value = Value();
    // Hand the native copy's pages back before the host's copy grows further,
    // beside the conversion of the next table.
    trim_later();
    if (PyDict_SetItemString(d.get(), key.c_str(), v.get()) < 0) throw PythonError();
  }
  return d.release();
}

// Writes what it is given to a file, gathering small pieces; the first
// failure is kept and later pieces are dropped. The file is published whole
// or not at all (AtomicFile).
class FileSink : public driver::MapSink {
 public:
  explicit FileSink(const std::string& path) : file_(path) {}
  void append(std::string_view piece) override {
    if (piece.size() >= kDirect) {
      // With what was gathered before it, in one write.
      file_.write(pending_, piece);
      pending_.clear();
      return;
    }
    if (pending_.size() + piece.size() > kGather) flush();
    pending_ += piece;
  }
  // Flushes and publishes; the errno of the first failure, or 0.
  int finish() {
    flush();
    return file_.commit();
  }

 private:
  static constexpr size_t kGather = 1 << 16;
  // A piece this large is written as it is: gathered, most of a map's text
  // (runs of ~64 KiB) was copied once more on its way out. (Gathered while
  // it fit beside what was, half the runs still were.)
  static constexpr size_t kDirect = 1 << 14;
  void flush() {
    file_.write(pending_);
    pending_.clear();
  }
  AtomicFile file_;
  std::string pending_;
};

// Hands a sink to the file `out` names to fill(), without the GIL; an
// OSError naming the file when opening, writing or publishing it failed. Whatever stood at
// `out` is left as it was unless the whole text was written.
template <typename Fill>
void write_file(PyObject* out, Fill fill) {
  std::string path = py::fs_bytes(out);
  int err = py::without_gil([&] {
    FileSink file(path);
    fill(file);
    return file.finish();
  });
  if (err) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, out);
    throw PythonError();
  }
}

}  // namespace

namespace {

// (status, payload) of one outcome.
PyObject* outcome_tuple(driver::Outcome&& o) {
  Ref status(py::to_python_str(driver::status_name(o.status)));
  status.check();
  Ref payload;
  if (o.status == driver::Status::Ok)
    payload = Ref(py::to_python(Value(std::move(*o.record))));
  else if (o.status == driver::Status::ParseError)
    payload = Ref(py::to_python_str(o.detail));
  else
    payload = Ref::borrow(Py_None);
  payload.check();
  return PyTuple_Pack(2, status.get(), payload.get());
}

}  // namespace

PyObject* classify_and_analyze(PyObject* path, PyObject* base) {
  return guarded([&]() -> PyObject* {
    ensure_analysis_tables_loaded();
    std::string p = py::fs_bytes(path), b = py::fs_bytes(base);
    driver::Outcome o = py::without_gil([&] { return driver::classify_and_analyze(p, b, host_error_detail); });
    return outcome_tuple(std::move(o));
  });
}

PyObject* classify_and_analyze_many(const std::vector<std::string>& paths, const std::string& base) {
  return guarded([&]() -> PyObject* {
    ensure_analysis_tables_loaded();
    std::vector<driver::PendingOutcome> done = py::without_gil([&] {
      std::vector<driver::PendingOutcome> out;
      out.reserve(paths.size());
      driver::AnalysisPool pool(paths, base, driver::default_threads(paths.size()));
      for (size_t i = 0; i < paths.size(); ++i) out.push_back(pool.take(i));
      return out;
    });
    Ref list(PyList_New(0));
    list.check();
    for (driver::PendingOutcome& p : done) {
      if (p.failure) p.outcome.detail = driver::cut_detail(host_error_detail(p.failure));
      p.failure = nullptr;
      Ref t(outcome_tuple(std::move(p.outcome)));
      t.check();
      if (PyList_Append(list.get(), t.get()) < 0) throw PythonError();
    }
    return list.release();
  });
}

PyObject* find_skipped_dirs(PyObject* target, PyObject* skip) {
  return guarded([&]() -> PyObject* {
    std::string t = py::fs_bytes(target);
    std::vector<std::string> names = names_of(skip);
    std::vector<std::string> found = py::without_gil([&] { return driver::find_skipped_dirs(t, names); });
    return string_list(found);
  });
}

PyObject* analyze_directory(PyObject* target, PyObject* skip_dirs, PyObject* on_progress,
                            PyObject* pre_edge_transform, unsigned threads) {
  return guarded([&]() -> PyObject* {
    ensure_analysis_tables_loaded();
    std::optional<std::vector<std::string>> skip;
    if (skip_dirs && skip_dirs != Py_None) skip = names_of(skip_dirs);
    driver::Target t = resolve_target(target);
    HostRecords kept;
    driver::Hooks hooks = host_hooks(on_progress, pre_edge_transform, kept);
    hooks.threads = threads;
    Object art = py::without_gil([&] { return driver::analyze_directory(t, skip, hooks); });
    return artifact_to_python(art, kept);
  });
}

PyObject* file_coupling_meta(PyObject* record) {
  return guarded([&]() -> PyObject* {
    Value rec = py::from_python(record);
    driver::CouplingMeta meta = py::without_gil([&] { return driver::file_coupling_meta(rec); });
    Ref d(PyDict_New());
    d.check();
    Ref def_names(string_set(meta.def_names)), members(string_set(meta.member_names)),
        referenced(string_set(meta.referenced)), language(py::to_python_str(meta.language));
    language.check();
    if (PyDict_SetItemString(d.get(), "def_names", def_names.get()) < 0 ||
        PyDict_SetItemString(d.get(), "member_names", members.get()) < 0 ||
        PyDict_SetItemString(d.get(), "referenced", referenced.get()) < 0 ||
        PyDict_SetItemString(d.get(), "language", language.get()) < 0)
      throw PythonError();
    return d.release();
  });
}

PyObject* compile_map(PyObject* target, PyObject* skip, int dedupe_edges, int prune_caller, int pretty,
                      PyObject* out) {
  return guarded([&]() -> PyObject* {
    ensure_analysis_tables_loaded();
    std::vector<std::string> names = names_of(skip);
    driver::Target t = resolve_target(target);
    driver::Hooks hooks;
    hooks.describe = host_error_detail;
    hooks.thin_by_edge = dedupe_edges != 0;
    hooks.thin_by_caller = prune_caller != 0;
    size_t files = 0, edges = 0, unindexed = 0;
    Object art = py::without_gil([&] {
      Object a = driver::analyze_directory(t, std::optional<std::vector<std::string>>(std::move(names)), hooks);
      if (const Value* f = a.find("files")) files = f->as_array().size();
      if (const Value* e = a.find("edges")) edges = e->as_array().size();
      unindexed = driver::unindexed_rows(a);
      return a;
    });
    json::DumpOptions opt;
    opt.ensure_ascii = true;
    opt.indent = pretty ? 2 : -1;
    opt.compact = !pretty;
    const unsigned threads = driver::default_threads(files + edges);
    const bool to_file = out && out != Py_None;
    Ref body;
    if (to_file && !pretty) {
      // The runs go to the file as they are joined: the whole text is never
      // held at once.
      write_file(out, [&](driver::MapSink& file) { driver::write_map(std::move(art), opt, threads, file); });
      body = Ref::borrow(Py_None);
    } else {
      std::string text = py::without_gil([&] {
        if (!pretty) return driver::dump_map(std::move(art), opt, threads);
        return json::dumps(Value(std::move(art)), opt);
      });
      if (to_file) {
        write_file(out, [&](driver::MapSink& file) { file.append(text); });
        body = Ref::borrow(Py_None);
      } else {
        body = Ref(PyUnicode_DecodeASCII(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
        body.check();
      }
    }
    // The map is freed or queued for freeing: its pages go back behind it.
    trim_later();
    return Py_BuildValue("(Onnn)", body.get(), static_cast<Py_ssize_t>(files), static_cast<Py_ssize_t>(edges),
                         static_cast<Py_ssize_t>(unindexed));
  });
}

}  // namespace sorvo::cartograph2::pydriver
