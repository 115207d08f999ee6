/*
 * Runs json.loads on a text and clears ordinary exceptions, so a caller such as run_openai_turns
 * can test for an empty Ref and use its own default.
 */
#include "colloquy/session/json_parse.h"

namespace sorvo::colloquy::session {

Ref parse_json_or_empty(PyObject* s) {
  if (!s || !PyUnicode_Check(s)) return Ref();
  Ref loads = fh::module_attr("json", "loads");
  PyObject* v = PyObject_CallOneArg(loads.get(), s);
  if (v) return Ref(v);
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PythonError();
  PyErr_Clear();
  return Ref();
}

}  // namespace sorvo::colloquy::session
