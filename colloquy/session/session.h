// ChatSession: one conversation over one codebase. The class itself is a host
// object with a plain attribute dictionary; these functions do its work over
// that object (GIL held). Each returns a new reference, or nullptr with the
// Python error set, unless it says otherwise.
#pragma once
#include <Python.h>

namespace sorvo::colloquy::session {

// Builds every field of a fresh session on self. Raises the construction
// errors; returns a new reference to None.
PyObject* construct(PyObject* self, PyObject* data, PyObject* model, PyObject* source_root, PyObject* system_prompt,
                    PyObject* edit_config, PyObject* memory_enabled, PyObject* exec_config, PyObject* on_fly_shell,
                    PyObject* ui_tools);

// Model escalation.
PyObject* escalate(PyObject* self, PyObject* reason);
PyObject* restore_model(PyObject* self);

// Saved display chat and resume files.
PyObject* enable_chat_history(PyObject* self, PyObject* path);
PyObject* record_exchange(PyObject* self, PyObject* user_text, PyObject* answer_html);
PyObject* enable_resume(PyObject* self);
PyObject* session_dir(PyObject* self);
PyObject* log_resume_exchange(PyObject* self, PyObject* question, PyObject* answer);
PyObject* archive_compacted(PyObject* self, PyObject* old, PyObject* summary);

// Interjections: queued from any thread, drained on the ask thread.
PyObject* add_interjection(PyObject* self, PyObject* text, PyObject* selection);
PyObject* drain_interjections(PyObject* self);
PyObject* append_interjection(PyObject* self, PyObject* interject);

// One question: the answer text.
PyObject* ask(PyObject* self, PyObject* question, PyObject* active_context);

}  // namespace sorvo::colloquy::session
