// The boundary of the freshness layer's host-facing functions: native
// failures become the host's errors.
#pragma once
#include <Python.h>

#include <utility>

#include "cartograph2/files/py_guard.h"
#include "common/errors.h"

namespace sorvo::freshness {

// An operating-system failure on a path, raised as the host's OSError.
using sorvo::OsError;

// Sets the host error for the exception in flight; call inside catch (...).
inline void set_error_from_current() {
  try {
    throw;
  } catch (const cartograph2::IgnoreFileDecodeError& e) {
    cartograph2::set_decode_error(e);
  } catch (...) {
    set_python_error_from_current();
  }
}

template <class F>
PyObject* guarded(F&& f) {
  return guarded_by(set_error_from_current, std::forward<F>(f));
}

}  // namespace sorvo::freshness
