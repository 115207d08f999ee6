// Small helpers for building the host records the index hands out (GIL held).
// Every failure of the host API throws PythonError with the error set.
#pragma once
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/pyconv.h"

namespace sorvo::colloquy::index {

using py::Ref;

inline PyObject* chk(PyObject* o) {
  if (!o) throw PythonError();
  return o;
}
inline Ref own(PyObject* o) { return Ref(chk(o)); }
// A text made from host texts (str_utf8): lone surrogates were passed
// through, so they are read back the same way; only a text without them can
// hold escaped bytes.
inline Ref pstr(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  if (o) return Ref(o);
  if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw PythonError();
  PyErr_Clear();
  return own(py::to_python_str(s));
}
inline Ref pint(long long v) { return own(PyLong_FromLongLong(v)); }
inline Ref new_dict() { return own(PyDict_New()); }
inline Ref new_list() { return own(PyList_New(0)); }

// An interned key, made once per call site.
#define SORVO_KEY(s)                                                   \
  ([]() -> PyObject* {                                                 \
    static PyObject* k = ::sorvo::colloquy::index::chk(PyUnicode_InternFromString(s)); \
    return k;                                                          \
  }())

inline void dset(PyObject* d, PyObject* k, PyObject* v) {
  if (PyDict_SetItem(d, k, v) < 0) throw PythonError();
}
inline void dset(PyObject* d, PyObject* k, const Ref& v) { dset(d, k, v.get()); }
inline void lappend(PyObject* l, PyObject* v) {
  if (PyList_Append(l, v) < 0) throw PythonError();
}
inline void lappend(PyObject* l, const Ref& v) { lappend(l, v.get()); }

// rec[key] of a dict, borrowed; nullptr when absent (or rec is no dict).
inline PyObject* dget(PyObject* rec, PyObject* key) {
  if (!rec || !PyDict_Check(rec)) return nullptr;
  PyObject* v = PyDict_GetItemWithError(rec, key);
  if (!v && PyErr_Occurred()) throw PythonError();
  return v;
}

// d[key] = rec[key], None when rec lacks the key.
inline void dcopy(PyObject* d, PyObject* rec, PyObject* key) {
  PyObject* v = dget(rec, key);
  dset(d, key, v ? v : Py_None);
}

// The host's truth of a value; false for a missing one.
inline bool truthy(PyObject* o) {
  if (!o) return false;
  int t = PyObject_IsTrue(o);
  if (t < 0) throw PythonError();
  return t == 1;
}

// rec[key] as the host reads it: KeyError naming the key when absent,
// TypeError when rec cannot be subscripted. New reference.
inline Ref item(PyObject* rec, PyObject* key) {
  if (PyDict_Check(rec)) {
    PyObject* v = PyDict_GetItemWithError(rec, key);
    if (v) return Ref::borrow(v);
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
    throw PythonError();
  }
  return own(PyObject_GetItem(rec, key));
}

// A text's UTF-8 (lossless for surrogate escapes); "" for a non-text.
inline std::string utf8(PyObject* s) { return s && PyUnicode_Check(s) ? py::str_utf8(s) : std::string(); }

// A host int as a 64-bit value; false for anything else (None included).
inline bool as_int(PyObject* o, long long& out) {
  if (!o || !PyLong_Check(o) || PyBool_Check(o)) return false;
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow) out = overflow > 0 ? INT64_MAX : INT64_MIN;
  return true;
}

// The items of a list or tuple; TypeError naming what for anything else.
class Seq {
 public:
  Seq(PyObject* o, const char* what) {
    if (!o || !(PyList_Check(o) || PyTuple_Check(o))) {
      PyErr_Format(PyExc_TypeError, "%s must be a list, not %.100s", what, o ? Py_TYPE(o)->tp_name : "nothing");
      throw PythonError();
    }
    fast_ = own(PySequence_Fast(o, what));
  }
  Py_ssize_t size() const { return PySequence_Fast_GET_SIZE(fast_.get()); }
  PyObject* operator[](Py_ssize_t i) const { return PySequence_Fast_GET_ITEM(fast_.get(), i); }

 private:
  Ref fast_;
};

// TypeError unless o is a dict.
inline PyObject* need_dict(PyObject* o, const char* what) {
  if (!o || !PyDict_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be a dict, not %.100s", what, o ? Py_TYPE(o)->tp_name : "nothing");
    throw PythonError();
  }
  return o;
}

}  // namespace sorvo::colloquy::index
