// Stat-only views of the project tree: the portable project signature and
// the start-of-question change sweep against the session's parse cache.
#pragma once
#include <Python.h>

namespace sorvo::freshness {

// SHA-1 hex of the "rel:mtime_ns:size" lines of the walked files, or None
// when the root or a file cannot be stat'ed. New reference; nullptr with
// the error set.
PyObject* project_signature(PyObject* root);
// True when any walked file changed, appeared or vanished since the
// session's parse cache last saw the tree, or when there is no cache.
PyObject* signatures_moved(PyObject* session, PyObject* root);

}  // namespace sorvo::freshness
