// The boundary of the freshness layer's host-facing functions: native
// failures become the host's errors.
#pragma once
#include <Python.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "cartograph2/files/py_guard.h"
#include "common/errors.h"

namespace sorvo::freshness {

// An operating-system failure on a path, raised as the host's OSError.
struct OsError : std::runtime_error {
  OsError(int err, std::string path) : std::runtime_error("os error"), err(err), path(std::move(path)) {}
  int err;
  std::string path;
};

inline void set_os_error(const OsError& e) {
  PyObject* name = PyUnicode_DecodeFSDefaultAndSize(e.path.data(), static_cast<Py_ssize_t>(e.path.size()));
  errno = e.err;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name ? name : Py_None);
  Py_XDECREF(name);
}

// Sets the host error for the exception in flight; call inside catch (...).
inline void set_error_from_current() {
  try {
    throw;
  } catch (const OsError& e) {
    set_os_error(e);
  } catch (const cartograph2::IgnoreFileDecodeError& e) {
    cartograph2::set_decode_error(e);
  } catch (...) {
    set_python_error_from_current();
  }
}

template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    set_error_from_current();
    return nullptr;
  }
}

}  // namespace sorvo::freshness
