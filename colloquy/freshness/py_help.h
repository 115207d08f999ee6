// Small host-object helpers of the freshness layer: optional attributes of
// duck-typed sessions, settings read per call, module attributes looked up
// at call time. All need the GIL and throw PythonError with the error set.
#pragma once
#include <Python.h>

#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/py_checked.h"
#include "common/pyconv.h"

namespace sorvo::freshness {

using py::attr_if_any;
using py::check;
using py::check_rc;
using py::dict_get;
using py::for_each_item;
using py::module_attr;
using py::Ref;
using py::str;
using py::truthy;

inline Ref fs_str(std::string_view bytes) {
  return check(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}
inline Ref none() { return Ref::borrow(Py_None); }

// getattr(o, name, None) as an owned reference; None for a None object.
inline Ref attr_or_none(PyObject* o, const char* name) {
  if (!o || o == Py_None) return none();
  Ref v = attr_if_any(o, name);
  return v ? v : none();
}
inline void set_attr(PyObject* o, const char* name, PyObject* v) { check_rc(PyObject_SetAttrString(o, name, v)); }

// dict.get(key) borrowed, or nullptr.
inline PyObject* dict_get(PyObject* d, const char* key) { return dict_get(d, str(key).get()); }
inline void dict_set(PyObject* d, const char* key, PyObject* v) { check_rc(PyDict_SetItemString(d, key, v)); }
inline void dict_set(PyObject* d, PyObject* key, PyObject* v) { check_rc(PyDict_SetItem(d, key, v)); }
// dict.pop(key, None) without the value.
inline void dict_discard(PyObject* d, PyObject* key) {
  if (PyDict_DelItem(d, key) < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PythonError();
    PyErr_Clear();
  }
}
inline void dict_discard(PyObject* d, const char* key) { dict_discard(d, str(key).get()); }

inline Ref get_item(PyObject* mapping, const char* key) { return check(PyObject_GetItem(mapping, str(key).get())); }

// os.environ.get(name, default): the host's view of the setting, per call.
inline std::string env_setting(const char* name, const char* fallback) {
  Ref environ = module_attr("os", "environ");
  Ref v = check(PyObject_CallMethod(environ.get(), "get", "ss", name, fallback));
  if (!PyUnicode_Check(v.get())) return fallback;
  return py::str_utf8(v.get());
}

// One line on sys.stderr, as print() writes it.
inline void stderr_line(PyObject* text) {
  Ref err = module_attr("sys", "stderr");
  if (err.get() == Py_None) return;
  Ref line = check(PyUnicode_FromFormat("%U\n", text));
  Ref r = check(PyObject_CallMethod(err.get(), "write", "O", line.get()));
}

// json.dumps(v, default=str): the comparison and clipping text.
inline Ref json_text_default_str(PyObject* v) {
  Ref dumps = module_attr("json", "dumps");
  Ref args = check(PyTuple_Pack(1, v));
  Ref kw = check(PyDict_New());
  dict_set(kw.get(), "default", reinterpret_cast<PyObject*>(&PyUnicode_Type));
  return check(PyObject_Call(dumps.get(), args.get(), kw.get()));
}

// A (mtime_ns, size) stamp tuple.
inline Ref stamp_tuple(int64_t mtime_ns, int64_t size) {
  return check(Py_BuildValue("(LL)", static_cast<long long>(mtime_ns), static_cast<long long>(size)));
}

// Whether a recorded stamp equals (mtime_ns, size), by the host's equality.
inline bool stamp_equals(PyObject* recorded, int64_t mtime_ns, int64_t size) {
  if (!recorded) return false;
  if (PyTuple_CheckExact(recorded) && PyTuple_GET_SIZE(recorded) == 2 && PyLong_CheckExact(PyTuple_GET_ITEM(recorded, 0)) &&
      PyLong_CheckExact(PyTuple_GET_ITEM(recorded, 1))) {
    int o1 = 0, o2 = 0;
    long long a = PyLong_AsLongLongAndOverflow(PyTuple_GET_ITEM(recorded, 0), &o1);
    long long b = PyLong_AsLongLongAndOverflow(PyTuple_GET_ITEM(recorded, 1), &o2);
    if (PyErr_Occurred()) throw PythonError();
    return !o1 && !o2 && a == mtime_ns && b == size;
  }
  Ref fresh = stamp_tuple(mtime_ns, size);
  int r = PyObject_RichCompareBool(recorded, fresh.get(), Py_EQ);
  if (r < 0) throw PythonError();
  return r == 1;
}

}  // namespace sorvo::freshness
