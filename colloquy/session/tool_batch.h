// One response's batch of tool calls, shared by both turn loops: ordered so
// one file's line edits run bottom-up, run one by one on the current index.
#pragma once
#include <Python.h>

#include "colloquy/session/session_py.h"

namespace sorvo::colloquy::session {

// pairs: a list of (tool name, input) tuples in the model's order. Returns
// the results as a list in that same order; an edit the ordering refuses
// gets its error record without running.
Ref run_tool_batch(PyObject* self, PyObject* pairs);

// The "root" of the session's edit configuration, or None.
Ref edit_root(PyObject* self);

}  // namespace sorvo::colloquy::session
