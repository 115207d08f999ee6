// Bringing a caller's Python records in line with their native copy after a
// pass that works in place, so the caller's own dicts and lists change.
#pragma once
#include <Python.h>

#include "common/value.h"

namespace sorvo::py {

// Makes `target` (a dict or list, from which `v` was converted) equal to `v`,
// keeping the caller's containers: dicts gain, lose and rewrite keys, lists
// are refilled through slice assignment. A dict that carries a span
// (start_byte, end_byte, type and name), wherever the pass moved it inside
// `target`, keeps its identity; other list elements are matched by position.
// A tuple keeps its items; the dicts among them are brought in line.
// Needs the GIL; throws PythonError.
void sync_in_place(PyObject* target, const Value& v);

}  // namespace sorvo::py
