// The live re-index: one dispatch point over two paths that share the
// session's parse cache. The fragment-cached path re-resolves only what a
// change reaches; the parse-cache path re-runs every global pass over copies
// of the cached parses and is the reference the first is held against.
#pragma once
#include <Python.h>

namespace sorvo::freshness {

// Each returns a new reference, or nullptr with the error set.
PyObject* incremental_analyze(PyObject* session, PyObject* root);
PyObject* incremental_analyze_v2(PyObject* session, PyObject* root);
PyObject* incremental_analyze_v1(PyObject* session, PyObject* root);

}  // namespace sorvo::freshness
