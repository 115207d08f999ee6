// JSON text of host objects, as the host's json.dumps writes it, without a
// conversion of the whole value first. GIL held.
#pragma once
#include <Python.h>

#include <string>

namespace sorvo::colloquy {

struct PyJsonOptions {
  bool ensure_ascii = true;
  // Values without a JSON form are written as the JSON string of str(value)
  // (json.dumps's default=str); otherwise they fail as json.dumps fails. Keys
  // without a key form fail either way.
  bool lenient = false;
};

// Appends the JSON text of o. On failure throws PythonError with the host's
// error set: TypeError (no JSON form), ValueError (circular reference),
// RecursionError (nested too deeply).
void dump_py_json(std::string& out, PyObject* o, const PyJsonOptions& opt = {});

// A str as a JSON string literal.
void dump_py_json_str(std::string& out, PyObject* s, bool ensure_ascii);

}  // namespace sorvo::colloquy
