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

// bool(o) by the host's truth test.
inline bool truthy(PyObject* o) {
  int r = PyObject_IsTrue(o);
  if (r < 0) throw PythonError();
  return r == 1;
}

// An attribute of a module, imported (or found in sys.modules) at call time.
inline Ref module_attr(const char* module, const char* name) {
  Ref m = check(PyImport_ImportModule(module));
  return check(PyObject_GetAttrString(m.get(), name));
}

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

// The attribute, or an empty Ref when absent (AttributeError swallowed).
inline Ref attr_if_any(PyObject* o, const char* name) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* v = nullptr;
  if (PyObject_GetOptionalAttrString(o, name, &v) < 0) throw PythonError();
  return Ref(v);
#else
  PyObject* v = PyObject_GetAttrString(o, name);
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError();
    PyErr_Clear();
  }
  return Ref(v);
#endif
}

// The item under key of a dict, borrowed, or nullptr.
inline PyObject* dict_get(PyObject* d, PyObject* key) {
  PyObject* v = PyDict_GetItemWithError(d, key);
  if (!v && PyErr_Occurred()) throw PythonError();
  return v;
}

}  // namespace sorvo::py
