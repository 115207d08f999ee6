/*
 * Converts Python arguments to native values, runs the native analysis, walk or import code, and
 * builds Python results from what comes back. Entry points that can throw run inside guarded, so
 * helpers report failure by throwing PythonError with the Python error already set, and guarded
 * turns that into nullptr. Python objects are touched only while the GIL is held; file reading and
 * import resolution work on native copies with it released. Import resolution therefore has three
 * phases: gather from the records, resolve natively, write back. The tables have to be loaded
 * before the calls that look up a language.
 */
#include "cartograph2/files/py_files.h"
#include "cartograph2/files/py_guard.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cartograph2/files/analyze_file.h"
#include "cartograph2/files/file_tables.h"
#include "cartograph2/files/file_walk.h"
#include "cartograph2/files/import_bindings.h"
#include "cartograph2/files/import_resolution.h"
#include "cartograph2/files/import_targets.h"
#include "common/errors.h"
#include "common/pyconv.h"

namespace sorvo::cartograph2::pyfiles {

namespace {

using py::Ref;

// Checks the type before converting, so a wrong argument gives a TypeError naming it rather than a
// conversion error. The result is a copy that stays usable once the GIL is released.
std::string str_arg(PyObject* o, const char* what) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be str, not %.80s", what, Py_TYPE(o)->tp_name);
    throw PythonError();
  }
  return py::str_utf8(o);
}

// Uses the file system encoding instead of strict UTF-8, so file names with undecodable bytes can
// still be returned as str and passed back to the system.
PyObject* fs_str(const std::string& s) {
  return PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* str_out(std::string_view s) { return py::to_python_str(s); }

// Goes through the general item protocol, so a missing key leaves its KeyError pending and
// v.check() throws. The returned Ref owns the value.
Ref item(PyObject* mapping, const char* key) {
  Ref k(PyUnicode_FromString(key));
  k.check();
  Ref v(PyObject_GetItem(mapping, k.get()));
  v.check();
  return v;
}

// Takes over the reference even when it fails, and accepts null from a failed constructor:
// v.check() then throws with that constructor's error. Callers can pass a freshly built object
// directly.
void set_item(PyObject* mapping, const char* key, PyObject* value_stolen) {
  Ref v(value_stolen);
  v.check();
  Ref k(PyUnicode_FromString(key));
  k.check();
  if (PyObject_SetItem(mapping, k.get(), v.get()) < 0) throw PythonError();
}

// Calls f with each element. The pointer is valid only during the call, since x drops its
// reference afterwards; a callback that keeps the element has to take its own.
template <class F>
void for_each(PyObject* iterable, F&& f) {
  Ref it(PyObject_GetIter(iterable));
  it.check();
  for (;;) {
    Ref x(PyIter_Next(it.get()));
    if (!x) break;
    f(x.get());
  }
  // PyIter_Next returns null both at the end and on an error; only the pending error tells them
  // apart.
  if (PyErr_Occurred()) throw PythonError();
}

PyObject* string_list(const std::vector<std::string>& items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  list.check();
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* s = str_out(items[i]);
    if (!s) throw PythonError();
    // Steals s, so it is not released here. If a later string fails, the list frees the filled
    // slots and skips those still null.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

// Builds {"alias": str or None, "names": [(local, imported), ...]}, with the pairs in the order of
// b.names.
PyObject* bindings_record(const ImportBindings& b) {
  Ref d(PyDict_New());
  d.check();
  Ref alias(b.alias ? str_out(*b.alias) : Py_NewRef(Py_None));
  alias.check();
  if (PyDict_SetItemString(d.get(), "alias", alias.get()) < 0) throw PythonError();
  Ref names(PyList_New(0));
  names.check();
  for (const auto& [local, imported] : b.names) {
    Ref l(str_out(local)), i(str_out(imported));
    l.check();
    i.check();
    Ref pair(PyTuple_Pack(2, l.get(), i.get()));
    if (!pair || PyList_Append(names.get(), pair.get()) < 0) throw PythonError();
  }
  if (PyDict_SetItemString(d.get(), "names", names.get()) < 0) throw PythonError();
  return d.release();
}

// Shared body of the per-language parsers: checks the source, runs the given function on it with
// the GIL held, and converts the bindings to a dict.
PyObject* bindings_call(PyObject* source, ImportBindings (*parse)(std::string_view)) {
  return guarded([&] {
    std::string s = str_arg(source, "source");
    return bindings_record(parse(s));
  });
}

// ---- the lazy walk ---------------------------------------------------------

struct WalkObject {
  // PyObject_New allocates this without running C++ constructors, so the fields are raw pointers
  // and flags that iter_files sets and walk_dealloc releases.
  PyObject_HEAD
  PyObject* target;     // held until the first element is requested
  PyObject* skip_dirs;  // likewise; None for the default list
  // Owned; null until the first element is requested, which is how walk_next recognises the first
  // call.
  FileWalker* walker;
  // True while a walk_next call is in progress, including the stretch where it has released the
  // GIL.
  bool busy;
  bool finished;
};

void walk_dealloc(PyObject* self) {
  auto* w = reinterpret_cast<WalkObject*>(self);
  Py_CLEAR(w->target);
  Py_CLEAR(w->skip_dirs);
  delete w->walker;
  w->walker = nullptr;
  // Each instance of a heap type holds a reference to its type. The type is read before the memory
  // is freed and released last, because tp_free is reached through it.
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyObject* walk_next(PyObject* self) {
  auto* w = reinterpret_cast<WalkObject*>(self);
  // Null without an error set means StopIteration, so an exhausted or failed walk keeps ending
  // quietly on further calls.
  if (w->finished) return nullptr;
  // Another thread can get here while the walker runs without the GIL, and so can Python code run
  // by iterating skip_dirs. Refusing the call keeps the walker to one user at a time.
  if (w->busy) {
    PyErr_SetString(PyExc_ValueError, "generator already executing");
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    // Clears the flag on return and on exception alike; otherwise one failure would make later
    // calls report a running generator.
    struct Busy {
      WalkObject* w;
      ~Busy() { w->busy = false; }
    } busy{w};
    w->busy = true;
    try {
      // Deferred set-up: arguments are converted on the first request, so a bad target or skip
      // name raises here and not in iter_files.
      if (!w->walker) {
        ensure_files_tables_loaded();
        std::string target = py::fs_bytes(w->target);
        std::optional<std::vector<std::string>> skip;
        // None leaves skip empty, which selects the default list; an empty iterable gives an
        // engaged but empty vector, a list with no names.
        if (w->skip_dirs != Py_None) {
          std::vector<std::string> names;
          for_each(w->skip_dirs, [&](PyObject* n) { names.push_back(str_arg(n, "a skip name")); });
          skip = std::move(names);
        }
        w->walker = new FileWalker(std::move(target), std::move(skip));
        // The walker has its own native copies now, so the Python arguments need not live as long
        // as the walk.
        Py_CLEAR(w->target);
        Py_CLEAR(w->skip_dirs);
      }
      std::optional<std::string> p = py::without_gil([&] { return w->walker->next(); });
      if (!p) {
        w->finished = true;
        return nullptr;
      }
      return fs_str(*p);
    } catch (...) {
      w->finished = true;  // a walk that failed is over, as a generator would be
      throw;
    }
  });
}

PyTypeObject* walk_type() {
  // Created on first use and kept for the life of the process. A failed creation leaves it null
  // with the error set, so the next call tries again.
  static PyTypeObject* type = nullptr;
  if (type) return type;
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(walk_dealloc)},
      {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
      {Py_tp_iternext, reinterpret_cast<void*>(walk_next)},
      {Py_tp_doc, const_cast<char*>("Lazy walk of a source tree (iter_files).")},
      {0, nullptr},
  };
  static PyType_Spec walk_type_spec = {"cartograph2.FileWalk", sizeof(WalkObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&walk_type_spec));
  return type;
}

// ---- import resolution on the caller's records -------------------------------

struct ImportTask {
  // Owns a reference, because the element handed out by for_each is released after its callback,
  // long before the result is written back.
  Ref record;  // the ImportRecord to complete
  std::string source;
  // An index and not a pointer, since the file list still grows while tasks are gathered and may
  // move its elements.
  size_t file;  // index into the file list
};

struct FileFacts {
  std::string path, language;
};

// Reads the language, the imports and their sources of one record; a missing
// key stops the reading with its error pending and returns false.
bool gather(PyObject* r, size_t index, std::vector<FileFacts>& files, std::vector<ImportTask>& tasks,
            const std::string& path) {
  try {
    std::string language = str_arg(item(r, "language").get(), "language");
    files.push_back({path, std::move(language)});
    Ref imports = item(r, "imports");
    // Imports queued before a failing one stay in tasks, so they are still resolved and written.
    for_each(imports.get(), [&](PyObject* imp) {
      tasks.push_back({Ref::borrow(imp), str_arg(item(imp, "source").get(), "source"), index});
    });
    return true;
  } catch (const PythonError&) {
    return false;
  }
}

// Resolves the tasks natively, writes the results back in order, and raises
// the first failure after the records before it were written.
void run_tasks(const std::vector<FileFacts>& files, std::vector<ImportTask>& tasks, const ImportMaps& maps,
               bool pending_error) {
  PyObject *et = nullptr, *ev = nullptr, *tb = nullptr;
  // Sets the gathering error aside, because the Python calls that write the results must not run
  // with an exception pending. It is put back at the end.
  if (pending_error) PyErr_Fetch(&et, &ev, &tb);
  std::vector<ImportResolution> out;
  std::exception_ptr failure;
  // The native exception is caught inside, so out keeps the results completed before it. If the
  // fourth task throws, out holds three entries.
  py::without_gil([&] {
    out.reserve(tasks.size());
    try {
      for (const ImportTask& t : tasks)
        out.push_back(resolve_import(t.source, files[t.file].language, files[t.file].path, maps));
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // Runs to out.size(), not tasks.size(): tasks after a failure have no result, and their records
  // are left untouched.
  for (size_t i = 0; i < out.size(); ++i) {
    set_item(tasks[i].record.get(), "resolved", string_list(out[i].resolved));
    set_item(tasks[i].record.get(), "local_intent", PyBool_FromLong(out[i].local_intent));
  }
  // A resolution failure replaces the gathering error, as it belongs to an import that comes
  // earlier in record order. The saved error is then dropped.
  if (failure) {
    Py_XDECREF(et);
    Py_XDECREF(ev);
    Py_XDECREF(tb);
    std::rethrow_exception(failure);
  }
  if (pending_error) {
    PyErr_Restore(et, ev, tb);
    throw PythonError();
  }
}

// records and paths run in parallel. Gathering stops at the first unreadable record, yet run_tasks
// still completes the imports gathered before it and only then raises the error.
void resolve_records(const std::vector<PyObject*>& records, const std::vector<std::string>& paths,
                     const ImportMaps& maps) {
  std::vector<FileFacts> files;
  std::vector<ImportTask> tasks;
  bool failed = false;
  for (size_t i = 0; i < records.size() && !failed; ++i)
    failed = !gather(records[i], files.size(), files, tasks, paths[i]);
  run_tasks(files, tasks, maps, failed);
}

std::vector<std::string> string_items(PyObject* list, const char* what) {
  std::vector<std::string> out;
  for_each(list, [&](PyObject* s) { out.push_back(str_arg(s, what)); });
  return out;
}

void read_list_map(PyObject* mapping, std::unordered_map<std::string, std::vector<std::string>>& out,
                   const char* name, const char* what) {
  if (!PyDict_Check(mapping))
    throw sorvo::TypeError(std::string(name) + " must be a dict, not " + Py_TYPE(mapping)->tp_name);
  // PyMapping_Items returns a separate list, so the loop does not iterate over the dict itself.
  Ref items(PyMapping_Items(mapping));
  items.check();
  for_each(items.get(), [&](PyObject* kv) {
    if (!PyTuple_Check(kv) || PyTuple_GET_SIZE(kv) != 2) throw sorvo::TypeError("mapping item is not a pair");
    out[str_arg(PyTuple_GET_ITEM(kv, 0), what)] = string_items(PyTuple_GET_ITEM(kv, 1), what);
  });
}

}  // namespace

PyObject* analyze_file(PyObject* path, PyObject* base) {
  return guarded([&]() -> PyObject* {
    ensure_analysis_tables_loaded();
    std::string p = py::fs_bytes(path);
    std::optional<std::string> b;
    // A null, None or otherwise false base, such as "", counts as not given; the truth test itself
    // can raise, hence the check for a negative result.
    int given = base ? PyObject_IsTrue(base) : 0;
    if (given < 0) throw PythonError();
    if (given) b = py::fs_bytes(base);
    std::optional<Object> rec;
    try {
      rec = py::without_gil([&] { return cartograph2::analyze_file(p, b); });
    } catch (const FileReadError& e) {
      // Raising through errno lets Python choose the matching OSError subclass, such as
      // FileNotFoundError for ENOENT, and attach the caller's own path object.
      errno = e.err;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
      throw PythonError();
    }
    if (!rec) Py_RETURN_NONE;
    return py::to_python(Value(std::move(*rec)));
  });
}

PyObject* load_ignore(PyObject* root) {
  return guarded([&] {
    std::string r = py::fs_bytes(root);
    std::set<std::string> names = py::without_gil([&] { return cartograph2::load_ignore(r); });
    Ref set(PySet_New(nullptr));
    set.check();
    for (const std::string& n : names) {
      Ref s(str_out(n));
      if (!s || PySet_Add(set.get(), s.get()) < 0) throw PythonError();
    }
    return set.release();
  });
}

PyObject* iter_files(PyObject* target, PyObject* skip_dirs) {
  PyTypeObject* tp = walk_type();
  if (!tp) return nullptr;
  auto* w = PyObject_New(WalkObject, tp);
  if (!w) return nullptr;
  // The new object's fields start uninitialised, so each one has to be set before the object can
  // be used or released. The arguments are only stored here, not checked.
  w->target = Py_NewRef(target);
  w->skip_dirs = Py_NewRef(skip_dirs ? skip_dirs : Py_None);
  w->walker = nullptr;
  w->busy = false;
  w->finished = false;
  return reinterpret_cast<PyObject*>(w);
}

PyObject* parse_import_targets(PyObject* source, PyObject* language) {
  return guarded([&] {
    ensure_files_tables_loaded();
    std::string s = str_arg(source, "source");
    // A language that is not a str yields an empty list, but a source that is not a str has
    // already raised TypeError.
    if (!PyUnicode_Check(language)) return PyList_New(0);  // no table row
    return string_list(cartograph2::parse_import_targets(s, py::str_utf8(language)));
  });
}

PyObject* parse_python_import(PyObject* source) { return bindings_call(source, &cartograph2::parse_python_import); }
PyObject* parse_js_import(PyObject* source) { return bindings_call(source, &cartograph2::parse_js_import); }
PyObject* parse_rust_import(PyObject* source) { return bindings_call(source, &cartograph2::parse_rust_import); }

PyObject* parse_js_brace(PyObject* brace) {
  return guarded([&] {
    ImportBindings b;
    b.names = cartograph2::parse_js_brace(str_arg(brace, "brace"));
    Ref rec(bindings_record(b));
    // The dict lookup returns a borrowed reference and rec dies at the end of this scope, so the
    // list needs a reference of its own.
    return Py_NewRef(PyDict_GetItemString(rec.get(), "names"));
  });
}

PyObject* import_bindings_parser_name(PyObject* language) {
  return guarded([&]() -> PyObject* {
    ensure_files_tables_loaded();
    if (!PyUnicode_Check(language)) Py_RETURN_NONE;  // no table row
    // The lookup returns a function pointer, which is compared with the known parsers to find its
    // name. A new parser needs its own line here, or its language reports None.
    ImportBindingsParser p = cartograph2::import_bindings_parser(py::str_utf8(language));
    if (p == &cartograph2::parse_python_import) return PyUnicode_FromString("parse_python_import");
    if (p == &cartograph2::parse_js_import) return PyUnicode_FromString("parse_js_import");
    if (p == &cartograph2::parse_rust_import) return PyUnicode_FromString("parse_rust_import");
    Py_RETURN_NONE;
  });
}

PyObject* resolve_imports(PyObject* results) {
  return guarded([&]() -> PyObject* {
    ensure_files_tables_loaded();
    Ref seq(PySequence_Fast(results, "results must be a sequence of file analyses"));
    seq.check();
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    std::vector<PyObject*> records;
    std::vector<std::string> paths;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* r = PySequence_Fast_GET_ITEM(seq.get(), i);
      // Borrowed: seq keeps the records alive until the function returns.
      records.push_back(r);
      paths.push_back(str_arg(item(r, "path").get(), "path"));
    }
    // Built from the paths of the whole batch before any import is resolved, so an import can
    // point to a file later in the sequence. A record without a path raises before any record is
    // changed.
    ImportMaps maps = py::without_gil([&] { return build_import_maps(paths); });
    resolve_records(records, paths, maps);
    Py_RETURN_NONE;
  });
}

PyObject* resolve_imports_one(PyObject* record, PyObject* by_path, PyObject* by_stem, PyObject* by_dir) {
  return guarded([&]() -> PyObject* {
    ensure_files_tables_loaded();
    ImportMaps maps;
    for (std::string& p : string_items(by_path, "a path")) maps.by_path.insert(std::move(p));
    read_list_map(by_stem, maps.by_stem, "by_stem", "a stem entry");
    read_list_map(by_dir, maps.by_dir, "by_dir", "a directory entry");
    // Runs after the three maps are filled and before anything is resolved against them.
    index_import_names(maps);
    std::string path = str_arg(item(record, "path").get(), "path");
    resolve_records({record}, {path}, maps);
    Py_RETURN_NONE;
  });
}

// Keeps the first call for each (caller, callee) pair, in order: A-B, A-C, A-B becomes A-B, A-C.
// The pair goes into a set, so both values must be hashable.
PyObject* dedupe_calls_by_edge(PyObject* calls) {
  return guarded([&] {
    Ref out(PyList_New(0));
    out.check();
    Ref seen(PySet_New(nullptr));
    seen.check();
    for_each(calls, [&](PyObject* c) {
      Ref caller = item(c, "caller");
      Ref callee = item(c, "callee");
      Ref key(PyTuple_Pack(2, caller.get(), callee.get()));
      key.check();
      int has = PySet_Contains(seen.get(), key.get());
      if (has < 0) throw PythonError();
      if (has) return;
      if (PySet_Add(seen.get(), key.get()) < 0 || PyList_Append(out.get(), c) < 0) throw PythonError();
    });
    return out.release();
  });
}

// Compares each caller only with that of the last kept call, so callers A, A, B, A give A, B, A.
// Equality is enough here, so callers need not be hashable.
PyObject* dedupe_consecutive_calls_by_caller(PyObject* calls) {
  return guarded([&] {
    Ref out(PyList_New(0));
    out.check();
    Ref last;  // no caller yet: equals none
    for_each(calls, [&](PyObject* c) {
      Ref caller = item(c, "caller");
      if (last) {
        int eq = PyObject_RichCompareBool(caller.get(), last.get(), Py_EQ);
        if (eq < 0) throw PythonError();
        if (eq) return;
      }
      if (PyList_Append(out.get(), c) < 0) throw PythonError();
      last = std::move(caller);
    });
    return out.release();
  });
}

}  // namespace sorvo::cartograph2::pyfiles
