// The enriched map: one node per file and declaration over a loaded code map.
// These work on the host's objects directly because the result shares the
// map's own tables and values (identity is visible to callers).
#pragma once
#include <Python.h>

namespace sorvo::basefacts {

// Each returns a new reference, or nullptr with a Python error set. GIL held.
PyObject* build_nodes(PyObject* data);
PyObject* parse(PyObject* data);
PyObject* load_call_edges(PyObject* data);
PyObject* ui_category_of_obj(PyObject* type_name);
PyObject* graph_role_of(PyObject* item);

}  // namespace sorvo::basefacts
