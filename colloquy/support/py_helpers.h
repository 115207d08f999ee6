// Small helpers for the agent support's Python-facing code (GIL held).
#pragma once
#include <Python.h>

#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/py_checked.h"
#include "common/pyconv.h"
#include "common/text.h"

namespace sorvo::colloquy {

using sorvo::py::Ref;

// UTF-8 of a str; lone surrogates become U+FFFD instead of failing.
inline std::string utf8_of(PyObject* s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (p) return std::string(p, static_cast<size_t>(n));
  PyErr_Clear();
  std::string out;
  Py_ssize_t len = PyUnicode_GET_LENGTH(s);
  int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  for (Py_ssize_t i = 0; i < len; ++i) sorvo::text::append_utf8(out, PyUnicode_READ(kind, data, i));
  return out;
}

inline Ref new_str(std::string_view s) {
  Ref r(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
  if (!r) throw PythonError();
  return r;
}

// str(o) as UTF-8.
inline std::string str_of(PyObject* o) {
  if (PyUnicode_Check(o)) return utf8_of(o);
  Ref s(PyObject_Str(o));
  if (!s) throw PythonError();
  return utf8_of(s.get());
}

// The plain text form of an argument value where a missing or falsy value reads empty.
inline std::string text_or_empty(PyObject* o) {
  if (!o || o == Py_None) return {};
  int t = PyObject_IsTrue(o);
  if (t < 0) throw PythonError();
  return t ? str_of(o) : std::string();
}

// Item of a dict by str key, borrowed; nullptr when absent (or not a dict).
inline PyObject* dict_item(PyObject* d, const char* key) {
  if (!d || !PyDict_Check(d)) return nullptr;
  PyObject* v = PyDict_GetItemString(d, key);
  return v;
}

// getattr(o, name, None) as a new reference (nullptr for a missing attribute).
inline Ref attr_or_null(PyObject* o, const char* name) { return sorvo::py::attr_if_any(o, name); }

using sorvo::py::truthy;

// Runs f, swallowing every failure (C++ or Python); for what only accompanies a call.
template <class F>
void quietly(F&& f) {
  try {
    f();
  } catch (...) {
  }
  if (PyErr_Occurred()) PyErr_Clear();
}

}  // namespace sorvo::colloquy
