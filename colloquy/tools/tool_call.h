// One tool call as the branches see it, and the small host-object helpers they
// share. Everything here needs the GIL; failures throw PythonError with the
// host's own exception set, which the dispatch frame turns into a record.
#pragma once
#include <Python.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/support/py_helpers.h"

namespace sorvo::colloquy::tools {

struct ToolCall {
  PyObject* index;       // borrowed
  std::string name;      // the tool's own name
  PyObject* input;       // borrowed; changed in place by the frame's coercion
  PyObject* session;     // borrowed; Py_None when absent
  bool has_session() const { return session && session != Py_None; }
};

// A new str / int / record.
Ref text(std::string_view s);
Ref record();
// d[key] = v (v borrowed).
void put(PyObject* d, const char* key, PyObject* v);
void put(PyObject* d, const char* key, std::string_view v);
// {"error": msg}, fresh per call.
Ref error_record(std::string_view msg);

// input[key], raising the host's error (KeyError, TypeError) as subscripting would.
Ref required(const ToolCall& c, const char* key);
// input.get(key, fallback): nullptr fallback means None.
Ref optional(const ToolCall& c, const char* key, PyObject* fallback = nullptr);
// The argument's text form: str(v) ("" for a missing key).
Ref text_form(PyObject* v);
// str(v).strip() of an optional argument; a missing key reads "".
std::string stripped_text(const ToolCall& c, const char* key);

// getattr(session, name, None) as a new reference (None when absent or no session).
Ref session_field(const ToolCall& c, const char* name);
void set_session_field(const ToolCall& c, const char* name, PyObject* v);

// fn(*args), args borrowed.
Ref call_args(PyObject* fn, const std::vector<PyObject*>& args);
// obj.method(*args): args borrowed.
Ref call_method(PyObject* obj, const char* method, std::initializer_list<PyObject*> args = {});
// colloquy.<fn>(*args), the module's own functions.
Ref call_module(const char* fn, std::initializer_list<PyObject*> args);
Ref module_attr(const char* name);
// <module>.<fn>(*args) for an outside or sibling module.
Ref call_in(const char* module, const char* fn, std::initializer_list<PyObject*> args);

// Inside a catch block: the failure in flight as "Kind: message", the host
// error cleared. An interrupt or exit request of the host is rethrown.
std::string caught_failure();
// Python's len(v) and str.splitlines() count.
Py_ssize_t length(PyObject* v);
Ref split_lines(PyObject* text);

}  // namespace sorvo::colloquy::tools
