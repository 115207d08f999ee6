// Shared by the binding modules only (nanobind is not part of the core library).
#pragma once
#include <nanobind/nanobind.h>

#include "common/errors.h"
#include "common/pyconv.h"

namespace sorvo::nbs {

namespace nb = nanobind;

inline void register_translators() {
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const sorvo::PythonError&) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "native error without a Python exception");
    } catch (const sorvo::RecursionLimitError& e) {
      PyErr_SetString(PyExc_RecursionError, e.what());
    } catch (const sorvo::ValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const sorvo::TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    }
  });
}

// Steals a new reference from the core, raising the pending Python error on null.
inline nb::object steal_or_throw(PyObject* o) {
  if (!o) throw nb::python_error();
  return nb::steal(o);
}

inline nb::object to_py(const sorvo::Value& v) { return steal_or_throw(sorvo::py::to_python(v)); }

inline sorvo::Value from_py(nb::handle h) {
  try {
    return sorvo::py::from_python(h.ptr());
  } catch (const sorvo::PythonError&) {
    throw nb::python_error();
  }
}

// Imports another deliverable (or the host module) at init, raising on failure.
inline nb::module_ import_module(const char* name) { return nb::module_::import_(name); }

}  // namespace sorvo::nbs
