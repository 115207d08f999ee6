#include "cartograph2/driver/host_path.h"

#include <sys/stat.h>

#include <cerrno>

namespace sorvo::cartograph2::pydriver {

namespace {

// The errors pathlib's exists() and is_dir() read as "no such path".
bool ignored_errno(int e) { return e == ENOENT || e == ENOTDIR || e == EBADF || e == ELOOP; }

// stat() of the path; errno when it fails, -1 for a path os.stat would refuse.
int stat_of(PyObject* text, struct stat& st) {
  std::string bytes = py::fs_bytes(text);
  if (bytes.find('\0') != std::string::npos) return -1;
  return ::stat(bytes.c_str(), &st) == 0 ? 0 : errno;
}

}  // namespace

py::Ref posix_path_text(PyObject* text) {
  Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  Py_ssize_t slashes = 0;
  while (slashes < n && PyUnicode_READ_CHAR(text, slashes) == '/') ++slashes;
  py::Ref sep(PyUnicode_FromString("/"));
  sep.check();
  py::Ref pieces(PyUnicode_Split(text, sep.get(), -1));
  pieces.check();
  py::Ref kept(PyList_New(0));
  kept.check();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
    PyObject* p = PyList_GET_ITEM(pieces.get(), i);
    if (PyUnicode_GET_LENGTH(p) == 0 || PyUnicode_CompareWithASCIIString(p, ".") == 0) continue;
    if (PyList_Append(kept.get(), p) < 0) throw PythonError();
  }
  py::Ref rel(PyUnicode_Join(sep.get(), kept.get()));
  rel.check();
  const char* root = slashes == 0 ? "" : slashes == 2 ? "//" : "/";
  if (!*root && PyUnicode_GET_LENGTH(rel.get()) == 0) return py::Ref(PyUnicode_FromString("."));
  py::Ref out(PyUnicode_FromFormat("%s%U", root, rel.get()));
  out.check();
  return out;
}

std::optional<bool> plain_path_exists(PyObject* text) {
  struct stat st;
  int err = stat_of(text, st);
  if (err == 0) return true;
  if (err > 0 && ignored_errno(err)) return false;
  return std::nullopt;
}

std::optional<ResolvedPath> resolve_plain_path(PyObject* target) {
  py::Ref text = posix_path_text(target);
  py::Ref os_path(PyImport_ImportModule("os.path"));
  os_path.check();
  py::Ref real(PyObject_CallMethod(os_path.get(), "realpath", "O", text.get()));
  if (!real || !PyUnicode_Check(real.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  ResolvedPath r;
  r.resolved = posix_path_text(real.get());
  struct stat st;
  int err = stat_of(r.resolved.get(), st);
  // A symlink loop is pathlib's RuntimeError, and only it words it right.
  if (err < 0 || err == ELOOP || (err > 0 && !ignored_errno(err))) return std::nullopt;
  r.is_dir = err == 0 && S_ISDIR(st.st_mode);
  if (r.is_dir) {
    r.base = r.resolved;
    return r;
  }
  // The parent of an absolute path: all before the last separator, or the root.
  PyObject* s = r.resolved.get();
  Py_ssize_t cut = PyUnicode_FindChar(s, '/', 0, PyUnicode_GET_LENGTH(s), -1);
  if (cut < 0) return std::nullopt;
  Py_ssize_t root = 0;
  while (root < PyUnicode_GET_LENGTH(s) && PyUnicode_READ_CHAR(s, root) == '/') ++root;
  r.base = py::Ref(PyUnicode_Substring(s, 0, cut < root ? root : cut));
  r.base.check();
  return r;
}

}  // namespace sorvo::cartograph2::pydriver
