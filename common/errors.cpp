/*
 * Rethrows the exception in flight to find its type, then sets the matching Python error before
 * the caller returns nullptr.
 */
#include "common/errors.h"

#include <Python.h>

#include <cerrno>
#include <new>

namespace sorvo {

void* set_python_error_from_current() {
  try {
    throw;
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "native error without a Python exception");
  } catch (const RecursionLimitError& e) {
    PyErr_SetString(PyExc_RecursionError, e.what());
  } catch (const ValueError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const TypeError& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
  } catch (const KeyError& e) {
    PyObject* key = PyUnicode_FromString(e.what());
    // When the conversion fails, its own Python error stays set instead.
    if (key) {
      PyErr_SetObject(PyExc_KeyError, key);
      Py_DECREF(key);
    }
  } catch (const OsError& e) {
    PyObject* name = PyUnicode_DecodeFSDefaultAndSize(e.path.data(), static_cast<Py_ssize_t>(e.path.size()));
    // Decoding the name may change errno, so it is set just before the call that reads it; ENOENT
    // arrives as FileNotFoundError.
    errno = e.err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name ? name : Py_None);
    Py_XDECREF(name);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    // Must stay below the typed handlers, whose types also derive from std::exception.
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown native error");
  }
  return nullptr;
}

}  // namespace sorvo
