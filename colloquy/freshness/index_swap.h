// The session's live code index is replaced whole, never edited: rebuilt
// from a fresh re-index after a write, or reloaded from a map that already
// exists (a rollback's snapshot). The web anchor stat cache carries over.
#pragma once
#include <Python.h>

namespace sorvo::freshness {

// New references to the new index, or nullptr with the error set.
PyObject* reindex_after_write(PyObject* session, PyObject* index, PyObject* root);
PyObject* restore_index(PyObject* session, PyObject* source_root, PyObject* raw);

}  // namespace sorvo::freshness
