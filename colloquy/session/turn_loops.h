// The provider turn loops that ChatSession.ask runs for one question, and the
// session services they share. All need the GIL; each takes the session
// object and reads and writes it through its attributes.
#pragma once
#include <Python.h>

namespace sorvo::colloquy::session {

// One question's rounds against the Anthropic Messages API (provider
// "anthropic"): the user message is already the last entry of the session's
// `messages`. Returns a new reference to the answer text, or nullptr with the
// Python error set (a provider error or a failing round step), which ask
// passes on after resetting `answering` and restoring the base model.
PyObject* run_anthropic_turns(PyObject* session);

// The same for an OpenAI-compatible session (provider "openai").
PyObject* run_openai_turns(PyObject* session);

// Publishes text as a live chat bubble on the session (`_record_narration`).
// Returns a new reference to None, or nullptr with the Python error set.
PyObject* record_narration(PyObject* session, PyObject* text);

}  // namespace sorvo::colloquy::session
