// The provider keys a session may hold, kept out of every text the session
// writes or raises.
#pragma once
#include <Python.h>

#include <string>

namespace sorvo::colloquy::session {

// s with every current key value (ANTHROPIC_API_KEY, NONANTHROPIC_API_KEY,
// SORVO_TOKEN; 8 or more characters) replaced by "[redacted]". GIL held.
std::string redact_keys(std::string s);

// The same over a host str; a new reference (the same object when no key
// occurs), or nullptr with the error set.
PyObject* redact_keys_py(PyObject* s);

// The pending exception, with key text in its message replaced; its type is
// kept. No-op when none is pending or nothing needs replacing.
void redact_pending_error();

}  // namespace sorvo::colloquy::session
