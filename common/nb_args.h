// Argument checks of host-facing functions that take plain records: a wrong
// type raises the host's TypeError naming the argument. For binding files
// only (nanobind is not part of the core library).
#pragma once
#include <nanobind/nanobind.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/nb_support.h"
#include "common/py_sync.h"

namespace sorvo::nbs {

inline std::string kind_of(nb::handle h) { return Py_TYPE(h.ptr())->tp_name; }

[[noreturn]] inline void wrong_arg(const char* name, const char* want, nb::handle got) {
  throw sorvo::TypeError(std::string(name) + " must be " + want + ", not " + kind_of(got));
}

inline std::string text_arg(nb::handle h, const char* name) {
  if (!PyUnicode_Check(h.ptr())) wrong_arg(name, "a str", h);
  return sorvo::py::str_utf8(h.ptr());
}

inline int64_t int_arg(nb::handle h, const char* name) {
  if (!PyLong_Check(h.ptr()) || PyBool_Check(h.ptr())) wrong_arg(name, "an int", h);
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
  if (overflow) {
    PyErr_Format(PyExc_OverflowError, "%s does not fit in 64 bits", name);
    throw nb::python_error();
  }
  return v;
}

// A filesystem path as the host's os.fspath takes it, passed on unchanged.
inline nb::handle path_arg(nb::handle h, const char* name) {
  if (!PyUnicode_Check(h.ptr()) && !PyBytes_Check(h.ptr()) &&
      !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(h.ptr())), "__fspath__"))
    wrong_arg(name, "a str, bytes or os.PathLike path", h);
  return h;
}

// A list (or tuple) of records, converted.
inline sorvo::Array records_arg(nb::handle h, const char* name) {
  if (!PyList_Check(h.ptr()) && !PyTuple_Check(h.ptr())) wrong_arg(name, "a list of records", h);
  sorvo::Value v = from_py(h);
  return std::move(v.as_array());
}

// One record (a dict), converted.
inline sorvo::Value record_arg(nb::handle h, const char* name) {
  if (!PyDict_Check(h.ptr())) wrong_arg(name, "a dict", h);
  return from_py(h);
}

inline nb::dict dict_arg(nb::handle h, const char* name) {
  if (!PyDict_Check(h.ptr())) wrong_arg(name, "a dict", h);
  return nb::borrow<nb::dict>(h);
}

// A dict or any other object with the mapping methods, passed on unchanged.
inline nb::handle mapping_arg(nb::handle h, const char* name) {
  if (!PyDict_Check(h.ptr()) && !PyObject_HasAttrString(h.ptr(), "keys")) wrong_arg(name, "a mapping", h);
  return h;
}

// Any iterable but a text.
inline nb::handle iterable_arg(nb::handle h, const char* name, const char* want) {
  if (PyUnicode_Check(h.ptr()) || !PyObject_HasAttrString(h.ptr(), "__iter__")) wrong_arg(name, want, h);
  return h;
}

// Any iterable of texts but a text itself.
inline std::vector<std::string> texts_arg(nb::handle h, const char* name) {
  iterable_arg(h, name, "a collection of str");
  std::vector<std::string> out;
  for (nb::handle x : h) out.push_back(text_arg(x, name));
  return out;
}

// The caller's records brought in line with their native copy after a pass.
inline void write_back(nb::handle target, sorvo::Value&& v) {
  try {
    sorvo::py::sync_in_place(target.ptr(), v);
  } catch (const sorvo::PythonError&) {
    throw nb::python_error();
  }
}

// Runs `f`, turning a record of the wrong shape (a list where a dict is
// read, a number where a text is) into the host's TypeError or KeyError.
template <class F>
auto shaped(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_variant_access&) {
    throw sorvo::TypeError("a record field has the wrong type");
  } catch (const std::out_of_range& e) {
    throw sorvo::KeyError(e.what());
  } catch (const std::invalid_argument& e) {
    throw sorvo::TypeError(e.what());
  }
}

}  // namespace sorvo::nbs
