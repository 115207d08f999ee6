// Placeholder definitions of the turn-loop entry points until the loops land.
#include "colloquy/session/turn_loops.h"

namespace sorvo::colloquy::session {

namespace {
PyObject* pending(const char* what) {
  PyErr_Format(PyExc_NotImplementedError, "%s is not built yet", what);
  return nullptr;
}
}  // namespace

PyObject* run_anthropic_turns(PyObject*) { return pending("the Anthropic turn loop"); }
PyObject* run_openai_turns(PyObject*) { return pending("the OpenAI-compatible turn loop"); }
PyObject* record_narration(PyObject*, PyObject*) { return pending("narration"); }

}  // namespace sorvo::colloquy::session
