// The host-facing side of the cache cipher. Each function needs the GIL,
// returns a new reference, and returns nullptr with the Python error set on
// failure. The key is read afresh by every call.
#pragma once
#include <Python.h>

#include "cipher/cipher.h"

namespace sorvo::cipher::pyapi {

PyObject* encrypt(PyObject* obj);
// The same under a key the caller already read (see load_cache_key).
PyObject* encrypt_with(const Key& key, PyObject* obj);
PyObject* decrypt(PyObject* data);
PyObject* hmac(PyObject* data);
PyObject* keystream(PyObject* nonce, PyObject* n);
PyObject* xor_(PyObject* a, PyObject* b);

// Sets the Python error for a cipher failure in flight; call in catch (...).
void set_error_from_current();

}  // namespace sorvo::cipher::pyapi
