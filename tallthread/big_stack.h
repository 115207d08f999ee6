// The big-stack runner: runs a deep tree walk on a fresh thread with a very
// large native stack, built on the host's threading module.
#pragma once
#include <Python.h>

namespace sorvo::big_stack {

constexpr long long kStackBytes = 267386880;  // 255 MiB
constexpr int kRecursionLimit = 20000;

// Imports the host services, raises the recursion limit and creates the module
// state; idempotent. Needs the GIL. Returns false with a Python error set.
bool init();

// The module state (borrowed references; valid after init()).
PyObject* local_storage();
PyObject* size_lock();

// on_big_stack(fn): new reference to the wrapper, or nullptr with an error set.
PyObject* wrap(PyObject* fn);

// Wraps module.<name> in place (used by modules at definition time).
bool wrap_attr(PyObject* module, const char* name);

}  // namespace sorvo::big_stack
