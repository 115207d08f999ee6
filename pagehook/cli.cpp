/*
 * Runs the command line on top of the host interpreter: argparse reads the options, pathlib
 * classifies the path, and the result is written as JSON before a summary is printed. A directory
 * is handed to the module's own analyze_directory, while a single file goes through the native
 * steps here. Failures travel as C++ exceptions, with PythonError meaning that a Python error is
 * already pending. main_entry turns them into one line on stderr and exit status 1, except for
 * interrupts and exits, which it passes on.
 */
#include "pagehook/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/json.h"
#include "common/pyconv.h"
#include "pagehook/analyze.h"
#include "pagehook/anchors.h"
#include "pagehook/cascade.h"

namespace sorvo::pagehook {

namespace {

using py::Ref;

// Takes over a new reference. It must not be given a borrowed one, and a null has to come with the
// Python error already set.
Ref check(PyObject* o) {
  if (!o) throw PythonError();
  return Ref(o);
}

Ref build_parser() {
  Ref argparse = check(PyImport_ImportModule("argparse"));
  Ref parser = check(PyObject_CallMethod(argparse.get(), "ArgumentParser", nullptr));
  if (PyObject_SetAttrString(parser.get(), "description", Ref(PyUnicode_FromString(
          "Build the frontend anchor IR (declare/style/grab).")).check()) < 0)
    throw PythonError();
  Ref add = check(PyObject_GetAttrString(parser.get(), "add_argument"));
  auto call = [&](PyObject* args, PyObject* kwargs) {
    // Both arguments are owned before either is tested, so if one failed to build, the other is
    // still released.
    Ref a(args), k(kwargs);
    if (!a || !k) throw PythonError();
    check(PyObject_Call(add.get(), a.get(), k.get()));
  };
  call(Py_BuildValue("(s)", "path"), Py_BuildValue("{s:s}", "help", "a file or directory"));
  call(Py_BuildValue("(s)", "--out"), Py_BuildValue("{s:s,s:s}", "default", "pagehook_fileIR.json", "help",
                                                    "output json (default: pagehook_fileIR.json)"));
  call(Py_BuildValue("(s)", "--pretty"), Py_BuildValue("{s:s}", "action", "store_true"));
  return parser;
}

// The host's OSError for errno and a file name (its str() is what the host prints).
void set_os_error(int err, PyObject* filename) {
  // Calling OSError with an errno can return a subclass, such as FileNotFoundError for ENOENT, so
  // the error is raised with the type of the instance. If the call itself fails, that error stays
  // pending instead.
  Ref e(PyObject_CallFunction(PyExc_OSError, "isO", err, std::strerror(err), filename));
  if (e) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.get())), e.get());
}

// Prints the pending error as "pagehook: error: ..." and clears it; an
// OSError shows as the host shows it, others with their type name.
void report_pending_error() {
  Ref type;
  std::string msg = py::take_error_message(&type);
  // A ValueError with text "bad" prints as "ValueError: bad", and one without text as the type
  // name alone.
  if (type && !PyErr_GivenExceptionMatches(type.get(), PyExc_OSError)) {
    const char* name = reinterpret_cast<PyTypeObject*>(type.get())->tp_name;
    msg = std::string(name) + (msg.empty() ? "" : ": " + msg);
  }
  std::string line = "pagehook: error: " + msg + "\n";
  Ref err = Ref::borrow(PySys_GetObject("stderr"));
  if (err && err.get() != Py_None) {
    Ref s(py::to_python_str(line));
    Ref r(s ? PyObject_CallMethod(err.get(), "write", "O", s.get()) : nullptr);
    Ref f(PyObject_CallMethod(err.get(), "flush", nullptr));
  }
  // Also drops errors raised while writing or flushing above, since there is nowhere left to
  // report them.
  PyErr_Clear();
}

Value single_file_artifact(PyObject* target) {
  Ref target_str = check(PyObject_Str(target));
  std::string fs_path = py::str_utf8(target_str.get());
  std::string bytes;
  // The path is already a C++ string at this point, because Python objects must not be touched
  // while the GIL is released.
  bool ok = py::without_gil([&] { return read_file_bytes(fs_path, bytes); });
  if (!ok) {
    set_os_error(errno, target_str.get());
    throw PythonError();
  }
  // The file is analysed under its bare name with its parent as the root: /a/b.html is passed on
  // as b.html, and `root` becomes /a.
  Ref name = check(PyObject_GetAttrString(target, "name"));
  Ref parent = check(PyObject_GetAttrString(target, "parent"));
  Ref parent_str = check(PyObject_Str(parent.get()));
  std::string file_name = py::str_utf8(name.get());
  std::string root = py::str_utf8(parent_str.get());
  return py::without_gil([&] {
    std::optional<Value> rec = analyze_file(file_name, decode_file_text(bytes));
    std::vector<Value> store;
    std::vector<WebFile> files;
    Object file_map;
    // Without web content the lists stay empty, and the artifact still has all four keys, with
    // empty `files` and `anchors`.
    if (rec) {
      // The key is copied out before the record is moved. `store` gets at most this one entry, so
      // the pointer to it stays valid.
      std::string key = string_field(*rec, "path").str();
      store.push_back(std::move(*rec));
      files.push_back({key, &store.back()});
    }
    // The order matters: build_anchors looks for the `effective` values set here, and the records
    // are copied into `file_map` only once they hold them.
    compute_cascades(files);
    std::vector<AnchorCard> cards = build_anchors(files);
    Object anchors = anchors_value(cards, files);
    for (WebFile& f : files) file_map.push(f.path, *f.record);
    Object art;
    art.push("schema", Value("pagehook/1"));
    art.push("root", Value(root));
    art.push("files", Value(std::move(file_map)));
    art.push("anchors", Value(std::move(anchors)));
    return Value(std::move(art));
  });
}

// Counts 0 for a missing or non-object entry, so the summary works with whatever shape
// analyze_directory returned.
size_t entries(const Value& art, const char* key) {
  const Value* v = art.get(key);
  return v && v->is_object() ? v->as_object().size() : 0;
}

int run(PyObject* module, PyObject* ns) {
  Ref path_arg = check(PyObject_GetAttrString(ns, "path"));
  Ref out_arg = check(PyObject_GetAttrString(ns, "out"));
  Ref pretty_arg = check(PyObject_GetAttrString(ns, "pretty"));
  int pretty = PyObject_IsTrue(pretty_arg.get());
  if (pretty < 0) throw PythonError();
  Ref pathlib = check(PyImport_ImportModule("pathlib"));
  Ref target = check(PyObject_CallMethod(pathlib.get(), "Path", "O", path_arg.get()));
  Ref is_dir = check(PyObject_CallMethod(target.get(), "is_dir", nullptr));

  Value artifact;
  // A path that does not exist is no directory either, so it takes the file branch, where the
  // failed read yields the OSError to report.
  if (is_dir.get() == Py_True) {
    Ref art = check(PyObject_CallMethod(module, "analyze_directory", "O", target.get()));
    artifact = py::from_python(art.get());
  } else {
    artifact = single_file_artifact(target.get());
  }

  std::string out_path = py::str_utf8(out_arg.get());
  bool written = py::without_gil([&] {
    std::string text = json::dumps(artifact, pretty ? json::indented(2, false) : json::DumpOptions{false, -1, false, false});
    FILE* f = std::fopen(out_path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose may overwrite errno, so the write's error is saved and restored. If closing itself
    // fails, as it can when buffered data is flushed, that error is the one reported.
    int e = errno;
    if (std::fclose(f) != 0) ok = false;
    else if (!ok) errno = e;
    return ok;
  });
  if (!written) {
    set_os_error(errno, out_arg.get());
    throw PythonError();
  }

  std::string line = "pagehook: " + std::to_string(entries(artifact, "files")) + " file(s) with frontend content, " +
                     std::to_string(entries(artifact, "anchors")) + " anchors -> " + out_path + "\n";
  Ref out = Ref::borrow(PySys_GetObject("stdout"));
  if (out && out.get() != Py_None) {
    Ref s = check(py::to_python_str(line));
    check(PyObject_CallMethod(out.get(), "write", "O", s.get()));
  }
  return 0;
}

}  // namespace

PyObject* main_entry(PyObject* module) {
  Ref ns;
  try {
    Ref parser = build_parser();
    ns = check(PyObject_CallMethod(parser.get(), "parse_args", nullptr));
  } catch (const PythonError&) {
    return nullptr;  // usage errors and --help leave through SystemExit
  }
  try {
    return PyLong_FromLong(run(module, ns.get()));
  } catch (...) {
    set_python_error_from_current();
  }
  // These two must reach the interpreter, so they stay pending; any other error is printed and
  // becomes status 1.
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit)) return nullptr;
  report_pending_error();
  return PyLong_FromLong(1);
}

}  // namespace sorvo::pagehook
