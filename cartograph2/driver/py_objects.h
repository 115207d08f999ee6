// Small helpers for native code that reads and builds host objects: checked
// results, iteration, dict access and a copy that shares nothing mutable.
#pragma once
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/depth_guard.h"
#include "common/errors.h"
#include "common/py_checked.h"
#include "common/pyconv.h"

namespace sorvo::cartograph2::pyobj {

using py::check;
using py::check_rc;
using py::dict_get;
using py::for_each_item;
using py::Ref;
using py::str;

inline std::string text_of(PyObject* o, const char* what) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be a string, not %.100s", what, Py_TYPE(o)->tp_name);
    throw PythonError();
  }
  return py::str_utf8(o);
}

inline PyObject* require_item(PyObject* d, PyObject* key) {
  PyObject* v = dict_get(d, key);
  if (!v) {
    PyErr_SetObject(PyExc_KeyError, key);
    throw PythonError();
  }
  return v;
}

inline Ref get_key(PyObject* mapping, const char* key) {
  return check(PyObject_GetItem(mapping, str(key).get()));
}

// A two-element sequence.
inline std::pair<Ref, Ref> pair_from(PyObject* o, const char* what) {
  Ref seq = check(PySequence_Fast(o, what));
  if (PySequence_Fast_GET_SIZE(seq.get()) != 2) {
    PyErr_Format(PyExc_ValueError, "%s must have two elements", what);
    throw PythonError();
  }
  return {Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), 0)), Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), 1))};
}

template <class Each>
inline void for_each_mapping_item(PyObject* m, Each&& each) {
  if (PyDict_Check(m)) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(m, &pos, &k, &v)) {
      Ref kk = Ref::borrow(k), vv = Ref::borrow(v);
      each(kk.get(), vv.get());
    }
    return;
  }
  Ref items = check(PyMapping_Items(m));
  for_each_item(items.get(), [&](PyObject* kv) {
    auto [k, v] = pair_from(kv, "a mapping item");
    each(k.get(), v.get());
  });
}

inline bool is_immutable_scalar(PyObject* o) {
  return o == Py_None || PyUnicode_CheckExact(o) || PyLong_CheckExact(o) || PyBool_Check(o) || PyFloat_CheckExact(o);
}

inline bool is_container(PyObject* o) { return PyDict_Check(o) || PyList_Check(o) || PyTuple_Check(o) || PySet_Check(o); }

// A copy sharing nothing mutable with `o`: dicts, lists and sets are copied,
// and tuples holding them; keys, scalars and tuples of scalars are immutable
// and shared. A container is first copied flat (a block copy of its slots)
// and then only its container members are replaced, which is much cheaper
// than inserting every member again.
inline PyObject* deep_copy(PyObject* o, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  if (PyDict_Check(o)) {
    Ref d = check(PyDict_Copy(o));
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o, &pos, &k, &v)) {
      if (!is_container(v)) continue;
      Ref c(deep_copy(v, guard));
      if (c.get() != v) check_rc(PyDict_SetItem(d.get(), k, c.get()));
    }
    return d.release();
  }
  if (PyList_Check(o)) {
    Py_ssize_t n = PyList_GET_SIZE(o);
    Ref l = check(PyList_GetSlice(o, 0, n));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l.get()); ++i) {
      PyObject* v = PyList_GET_ITEM(l.get(), i);
      if (!is_container(v)) continue;
      PyObject* c = deep_copy(v, guard);
      if (c == v) {
        Py_DECREF(c);
        continue;
      }
      PyList_SET_ITEM(l.get(), i, c);
      Py_DECREF(v);
    }
    return l.release();
  }
  if (PyTuple_Check(o)) {
    Py_ssize_t n = PyTuple_GET_SIZE(o);
    bool flat = true;
    for (Py_ssize_t i = 0; i < n && flat; ++i) flat = is_immutable_scalar(PyTuple_GET_ITEM(o, i));
    if (flat) {
      Py_INCREF(o);
      return o;
    }
    Ref t = check(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(t.get(), i, deep_copy(PyTuple_GET_ITEM(o, i), guard));
    return t.release();
  }
  if (PySet_Check(o)) return check(PySet_New(o)).release();
  Py_INCREF(o);
  return o;
}

inline Ref copy_of(PyObject* o) {
  DepthGuard guard;
  return Ref(deep_copy(o, guard));
}

}  // namespace sorvo::cartograph2::pyobj
