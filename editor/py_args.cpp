/*
 * Converts between Python objects and the editor's C++ values. Argument problems come back as
 * nullopt or an error text for the caller to report, while a failed Python call leaves the
 * interpreter's error set and throws PythonError, so whoever catches it must pass that error on or
 * clear it.
 */
#include "editor/py_args.h"

#include <cstring>

#include "common/errors.h"
#include "common/pyconv.h"

namespace sorvo::editor::pyargs {

using py::Ref;

PyObject* error_record(std::string_view text) {
  Ref msg(py::to_python_str(text));
  msg.check();
  Ref d(PyDict_New());
  d.check();
  if (PyDict_SetItemString(d.get(), "error", msg.get()) < 0) throw PythonError();
  return d.release();
}

std::optional<std::string> path_arg(PyObject* o, const char* name, std::string& error) {
  if (!PyUnicode_Check(o) && !PyBytes_Check(o) && !PyObject_HasAttrString(o, "__fspath__")) {
    error = std::string(name) + " must be a string";
    return std::nullopt;
  }
  std::string bytes = py::fs_bytes(o);
  if (bytes.find('\0') != std::string::npos) {
    error = "invalid path (embedded null byte)";
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> text_arg(PyObject* o) {
  if (!PyUnicode_Check(o)) return std::nullopt;
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(o, &n);
  if (!u) throw PythonError();
  return std::string(u, static_cast<size_t>(n));
}

PyObject* fs_str(std::string_view bytes) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!s) throw PythonError();
  return s;
}

namespace {

Ref os_error(const FsFailure& f) {
  Ref name(fs_str(f.path));
  // Called with errno, message and file name, OSError builds the subclass that fits the errno,
  // such as FileNotFoundError for ENOENT. raise_os_error therefore raises with the object's own
  // type.
  Ref e(PyObject_CallFunction(PyExc_OSError, "isO", f.err, std::strerror(f.err), name.get()));
  e.check();
  return e;
}

}  // namespace

void raise_os_error(const FsFailure& f) {
  Ref e = os_error(f);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.get())), e.get());
  throw PythonError();
}

void raise_decode_error(std::string_view raw) {
  // Decoding again lets Python build the exact UnicodeDecodeError with its positions. raw must be
  // invalid UTF-8; if it decodes after all, the SystemError below keeps the promise not to return.
  Ref s(PyUnicode_DecodeUTF8(raw.data(), static_cast<Py_ssize_t>(raw.size()), "strict"));
  if (!s) throw PythonError();
  PyErr_SetString(PyExc_SystemError, "bytes expected not to decode");
  throw PythonError();
}

std::string os_error_text(const FsFailure& f) {
  Ref e = os_error(f);
  Ref s(PyObject_Str(e.get()));
  s.check();
  return py::str_utf8(s.get());
}

}  // namespace sorvo::editor::pyargs
