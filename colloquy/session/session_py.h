// Host-object helpers shared by the session's own files (GIL held; failures
// throw PythonError with the error set).
#pragma once
#include <Python.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "colloquy/freshness/py_help.h"
#include "colloquy/support/py_helpers.h"

namespace sorvo::colloquy::session {

namespace fh = sorvo::freshness;
using py::Ref;
using fh::check;
using fh::check_rc;

inline Ref new_list() { return check(PyList_New(0)); }
inline Ref new_dict() { return check(PyDict_New()); }
inline Ref new_int(long long n) { return check(PyLong_FromLongLong(n)); }
inline Ref new_bool(bool b) { return Ref::borrow(b ? Py_True : Py_False); }
inline Ref text(std::string_view s) { return fh::str(s); }

inline void set(PyObject* self, const char* name, const Ref& v) { fh::set_attr(self, name, v.get()); }
inline void set(PyObject* self, const char* name, PyObject* v) { fh::set_attr(self, name, v); }
// The attribute, or None when the session lacks it.
inline Ref get(PyObject* self, const char* name) { return fh::attr_or_none(self, name); }
inline bool flag(PyObject* self, const char* name) { return fh::truthy(get(self, name).get()); }

inline Ref call(PyObject* fn, std::initializer_list<PyObject*> args) {
  Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t i = 0;
  for (PyObject* a : args) {
    Py_INCREF(a);
    PyTuple_SET_ITEM(tuple.get(), i++, a);
  }
  return check(PyObject_Call(fn, tuple.get(), nullptr));
}
inline Ref call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args = {}) {
  Ref fn = check(PyObject_GetAttrString(o, name));
  return call(fn.get(), args);
}
inline Ref colloquy_attr(const char* name) { return fh::module_attr("colloquy", name); }
inline Ref call_colloquy(const char* name, std::initializer_list<PyObject*> args) {
  Ref fn = colloquy_attr(name);
  return call(fn.get(), args);
}
inline void append(PyObject* list, PyObject* item) { check_rc(PyList_Append(list, item)); }
inline void append(PyObject* list, const Ref& item) { append(list, item.get()); }

// os.environ.get(name, ""), per call.
inline std::string env(const char* name) { return fh::env_setting(name, ""); }

// repr(o) as UTF-8.
inline std::string repr_of(PyObject* o) {
  Ref r = check(PyObject_Repr(o));
  return utf8_of(r.get());
}

// json.dumps(v): the standard one-line form.
inline Ref json_dumps(PyObject* v) { return call(fh::module_attr("json", "dumps").get(), {v}); }

// A Python exception of the given type with a UTF-8 message; always throws.
[[noreturn]] inline void raise(PyObject* type, const std::string& message) {
  Ref m = text(message);
  PyErr_SetObject(type, m.get());
  throw PythonError();
}

// Wraps a body for a C entry: a PythonError leaves its error set, any other
// native failure becomes a host RuntimeError.
template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "native error without a Python exception");
    return nullptr;
  } catch (const std::exception& e) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

inline PyObject* none_result() { Py_RETURN_NONE; }

}  // namespace sorvo::colloquy::session
