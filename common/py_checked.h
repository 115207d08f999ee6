// Checked calls into the host for native code that reads and builds host
// objects: a failed call throws PythonError with the host's error set. All
// need the GIL.
#pragma once
#include <Python.h>

#include <string_view>

#include "common/errors.h"
#include "common/pyconv.h"

namespace sorvo::py {

// Owns the new reference, or throws for a null one.
inline Ref check(PyObject* o) {
  if (!o) throw PythonError();
  return Ref(o);
}

inline void check_rc(int rc) {
  if (rc < 0) throw PythonError();
}

inline Ref str(std::string_view s) { return check(to_python_str(s)); }

// Runs each(item) over an iterable.
template <class Each>
void for_each_item(PyObject* iterable, Each&& each) {
  Ref it = check(PyObject_GetIter(iterable));
  while (PyObject* raw = PyIter_Next(it.get())) {
    Ref item(raw);
    each(item.get());
  }
  if (PyErr_Occurred()) throw PythonError();
}

// The item under key of a dict, borrowed, or nullptr.
inline PyObject* dict_get(PyObject* d, PyObject* key) {
  PyObject* v = PyDict_GetItemWithError(d, key);
  if (!v && PyErr_Occurred()) throw PythonError();
  return v;
}

}  // namespace sorvo::py
