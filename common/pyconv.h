// Conversion between Value and Python objects at the module boundary.
// All functions here need the GIL.
#pragma once
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/depth_guard.h"
#include "common/errors.h"
#include "common/value.h"

namespace sorvo::py {

// New reference; nullptr with a Python error set on failure.
PyObject* to_python(const Value& v);
PyObject* to_python_str(std::string_view utf8);
// Throws PythonError (error set) on values that are not JSON-shaped.
Value from_python(PyObject* o);
std::string str_utf8(PyObject* o);
// os.fsencode(os.fspath(p)); throws PythonError.
std::string fs_bytes(PyObject* p);  // str -> UTF-8 (surrogates escaped); throws PythonError

class Ref;

// Takes the pending Python error, leaving none set: str() of its normalized
// value, "unknown error" when there is no error or str() fails. With `type`,
// also the error's type (left null when there was none).
std::string take_error_message(Ref* type = nullptr);

// An owned reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* o) : o_(o) {}  // steals
  static Ref borrow(PyObject* o) { Py_XINCREF(o); return Ref(o); }
  Ref(const Ref& r) : o_(r.o_) { Py_XINCREF(o_); }
  Ref(Ref&& r) noexcept : o_(std::exchange(r.o_, nullptr)) {}
  Ref& operator=(Ref r) noexcept { std::swap(o_, r.o_); return *this; }
  ~Ref() { Py_XDECREF(o_); }
  PyObject* get() const { return o_; }
  PyObject* release() { return std::exchange(o_, nullptr); }
  explicit operator bool() const { return o_ != nullptr; }
  // Throws PythonError when null.
  PyObject* check() const { if (!o_) throw PythonError(); return o_; }

 private:
  PyObject* o_ = nullptr;
};

// Runs native work with the GIL released, after caching the host's limits.
template <class F>
auto without_gil(F&& f) -> decltype(f()) {
  refresh_host_limits();
  PyThreadState* st = PyEval_SaveThread();
  struct Restore { PyThreadState* st; ~Restore() { PyEval_RestoreThread(st); } } restore{st};
  return f();
}

}  // namespace sorvo::py
