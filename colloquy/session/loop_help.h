// Helpers of the turn loops and the history upkeep: keyword calls, fields of
// records or provider objects, message sizes. GIL held; failures throw
// PythonError with the error set.
#pragma once
#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "colloquy/session/session_py.h"
#include "colloquy/support/py_json.h"

namespace sorvo::colloquy::session {

using Kwargs = std::vector<std::pair<const char*, PyObject*>>;

// fn(**kw), keywords passed in the given order.
inline Ref call_kw(PyObject* fn, const Kwargs& kw) {
  Ref args = check(PyTuple_New(0));
  Ref d = new_dict();
  for (const auto& [k, v] : kw) fh::dict_set(d.get(), k, v);
  return check(PyObject_Call(fn, args.get(), d.get()));
}

// A field of a record (by key) or of a provider object (by attribute); None
// when it is missing either way.
inline Ref field(PyObject* o, const char* name) {
  if (!o || o == Py_None) return fh::none();
  if (PyDict_Check(o)) {
    PyObject* v = fh::dict_get(o, name);
    return v ? Ref::borrow(v) : fh::none();
  }
  return fh::attr_or_none(o, name);
}

inline bool is_text(PyObject* o) { return o && PyUnicode_Check(o); }
inline std::string text_of(PyObject* o) { return is_text(o) ? utf8_of(o) : std::string(); }
inline bool text_equals(PyObject* o, const char* s) { return is_text(o) && PyUnicode_CompareWithASCIIString(o, s) == 0; }
inline bool starts_with(PyObject* o, const char* prefix) {
  if (!is_text(o)) return false;
  Ref p = text(prefix);
  Py_ssize_t r = PyUnicode_Tailmatch(o, p.get(), 0, PY_SSIZE_T_MAX, -1);
  if (r < 0) throw PythonError();
  return r == 1;
}

// A count read from a usage field: an int (not a bool) or 0.
inline long long count_of(PyObject* o) {
  if (!o || !PyLong_Check(o) || PyBool_Check(o)) return 0;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (PyErr_Occurred()) throw PythonError();
  return overflow ? 0 : v;
}
inline long long int_field(PyObject* self, const char* name) { return count_of(get(self, name).get()); }

// Characters of the one-line JSON text of a message (ASCII only, so bytes are
// characters); objects without a JSON form count as their str().
inline size_t json_size(PyObject* msg) {
  std::string out;
  PyJsonOptions opt;
  opt.lenient = true;
  dump_py_json(out, msg, opt);
  return out.size();
}
inline Ref json_text(PyObject* v) {
  std::string out;
  PyJsonOptions opt;
  opt.lenient = true;
  dump_py_json(out, v, opt);
  return text(out);
}

inline Ref slice(PyObject* list, Py_ssize_t from, Py_ssize_t to) { return check(PyList_GetSlice(list, from, to)); }
inline Py_ssize_t length(PyObject* o) {
  Py_ssize_t n = PyObject_Length(o);
  if (n < 0) throw PythonError();
  return n;
}

// A one-key-at-a-time record builder, keys in insertion order.
inline Ref record_of(std::initializer_list<std::pair<const char*, PyObject*>> items) {
  Ref d = new_dict();
  for (const auto& [k, v] : items) fh::dict_set(d.get(), k, v);
  return d;
}

// Appends text to a text field of the session.
inline void append_text_field(PyObject* self, const char* name, const std::string& more) {
  Ref cur = get(self, name);
  std::string s = is_text(cur.get()) ? utf8_of(cur.get()) : std::string();
  set(self, name, text(s + more));
}

}  // namespace sorvo::colloquy::session
