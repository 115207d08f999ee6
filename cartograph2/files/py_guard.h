// Boundary guard shared by the compiler's host-facing functions: native
// exceptions become the host's errors, an undecodable ignore file its own
// UnicodeDecodeError.
#pragma once
#include <Python.h>

#include "cartograph2/files/file_walk.h"
#include "common/errors.h"

namespace sorvo::cartograph2 {

inline void set_decode_error(const IgnoreFileDecodeError& e) {
  PyObject* s = PyUnicode_DecodeUTF8(e.bytes.data(), static_cast<Py_ssize_t>(e.bytes.size()), "strict");
  if (s) {
    Py_DECREF(s);
    PyErr_SetString(PyExc_UnicodeError, e.what());
  }
}

template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (const IgnoreFileDecodeError& e) {
    set_decode_error(e);
    return nullptr;
  } catch (...) {
    return static_cast<PyObject*>(set_python_error_from_current());
  }
}

}  // namespace sorvo::cartograph2
