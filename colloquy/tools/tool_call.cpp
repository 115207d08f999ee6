/*
 * The layer through which the tools read their input, build replies and call Python. New objects
 * are held in a Ref, and arguments travel as borrowed pointers that the caller keeps alive. A
 * failed Python call is reported as a C++ PythonError while the Python exception stays pending.
 * caught_failure is the other end of that path: it takes the pending exception and makes one line
 * of text from it.
 */
#include "colloquy/tools/tool_call.h"

#include <vector>

#include "common/text.h"

namespace sorvo::colloquy::tools {

Ref text(std::string_view s) { return new_str(s); }

Ref record() {
  Ref d(PyDict_New());
  d.check();
  return d;
}

void put(PyObject* d, const char* key, PyObject* v) {
  // The dict takes its own reference, so v still belongs to the caller and may come from a
  // temporary.
  if (PyDict_SetItemString(d, key, v) < 0) throw PythonError();
}

void put(PyObject* d, const char* key, std::string_view v) { put(d, key, text(v).get()); }

Ref error_record(std::string_view msg) {
  Ref d = record();
  put(d.get(), "error", msg);
  return d;
}

Ref required(const ToolCall& c, const char* key) {
  Ref k = text(key);
  Ref v(PyObject_GetItem(c.input, k.get()));
  v.check();
  return v;
}

Ref optional(const ToolCall& c, const char* key, PyObject* fallback) {
  if (!fallback) fallback = Py_None;
  if (PyDict_Check(c.input)) {
    PyObject* v = PyDict_GetItemString(c.input, key);
    // The fallback covers only an absent key. A key that is present with None returns None.
    return Ref::borrow(v ? v : fallback);
  }
  // Not a record: fail the way input.get(...) fails on it.
  Ref k = text(key);
  Ref r(PyObject_CallMethod(c.input, "get", "OO", k.get(), fallback));
  r.check();
  return r;
}

Ref text_form(PyObject* v) {
  // None becomes the text "None", so callers that want it blank must test for it first.
  Ref s(PyObject_Str(v));
  s.check();
  return s;
}

std::string stripped_text(const ToolCall& c, const char* key) {
  Ref empty = text("");
  Ref v = optional(c, key, empty.get());
  return std::string(text::strip(utf8_of(text_form(v.get()).get())));
}

Ref session_field(const ToolCall& c, const char* name) {
  if (!c.has_session()) return Ref::borrow(Py_None);
  // A missing session and a missing field both read as None, so one truth test covers both.
  Ref v = attr_or_null(c.session, name);
  return v ? v : Ref::borrow(Py_None);
}

void set_session_field(const ToolCall& c, const char* name, PyObject* v) {
  // Uses the session without testing it, so callers check has_session first.
  if (PyObject_SetAttrString(c.session, name, v) < 0) throw PythonError();
}

Ref call_args(PyObject* fn, const std::vector<PyObject*>& args) {
  Ref tup(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  tup.check();
  for (size_t i = 0; i < args.size(); ++i) {
    // PyTuple_SET_ITEM takes over a reference, and the caller keeps its own. The arguments must
    // not be null.
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(tup.get(), static_cast<Py_ssize_t>(i), args[i]);
  }
  Ref r(PyObject_Call(fn, tup.get(), nullptr));
  r.check();
  return r;
}

namespace {

Ref call_with(PyObject* fn, std::initializer_list<PyObject*> args) {
  return call_args(fn, std::vector<PyObject*>(args));
}

}  // namespace

Ref call_method(PyObject* obj, const char* method, std::initializer_list<PyObject*> args) {
  Ref fn(PyObject_GetAttrString(obj, method));
  fn.check();
  return call_with(fn.get(), args);
}

Ref module_attr(const char* name) {
  // After the first import this returns the loaded module, and the attribute is read anew on each
  // call, so a reassigned one is picked up.
  Ref mod(PyImport_ImportModule("colloquy"));
  mod.check();
  Ref v(PyObject_GetAttrString(mod.get(), name));
  v.check();
  return v;
}

Ref call_module(const char* fn, std::initializer_list<PyObject*> args) {
  return call_with(module_attr(fn).get(), args);
}

Ref call_in(const char* module, const char* fn, std::initializer_list<PyObject*> args) {
  Ref mod(PyImport_ImportModule(module));
  mod.check();
  return call_method(mod.get(), fn, args);
}

std::string caught_failure() {
  try {
    // Rethrows the exception being handled in order to sort it by type. Outside a catch block this
    // would end the process.
    throw;
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error without a host exception");
    // KeyboardInterrupt and SystemExit don't derive from Exception, so they travel on and are not
    // turned into text.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
  } catch (const std::exception& e) {
    // A Python error that is already pending takes precedence over the C++ message.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  Ref type;
  std::string msg = py::take_error_message(&type);
  std::string kind = "Error";
  if (type) {
    Ref n(PyObject_GetAttrString(type.get(), "__name__"));
    // If the type's name can't be read, kind stays "Error" and the lookup's own failure is
    // cleared. Normally a ValueError gives "ValueError: " and its message.
    if (n && PyUnicode_Check(n.get())) kind = utf8_of(n.get());
    PyErr_Clear();
  }
  return kind + ": " + msg;
}

Py_ssize_t length(PyObject* v) {
  Py_ssize_t n = PyObject_Length(v);
  if (n < 0) throw PythonError();
  return n;
}

Ref split_lines(PyObject* text) {
  // Python's splitlines drops the line ends and adds no empty last line: "a\n" gives one entry,
  // "a".
  Ref lines(PyObject_CallMethod(text, "splitlines", nullptr));
  lines.check();
  return lines;
}

}  // namespace sorvo::colloquy::tools
