// Model-written JSON texts parsed by the host's json module, where a text that
// does not parse is an expected outcome rather than an error.
#pragma once
#include <Python.h>

#include "colloquy/session/session_py.h"

namespace sorvo::colloquy::session {

// json.loads(s) for a str; an empty Ref when s is not text or does not parse
// (any ordinary error; interrupts and exit requests still propagate).
Ref parse_json_or_empty(PyObject* s);

}  // namespace sorvo::colloquy::session
