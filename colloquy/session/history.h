// The session services the turn loops run between requests: usage and
// narration, the commit-time check, the plan nudge, old-result stubbing, the
// cache breakpoint, compaction and its summary. Each works on the session
// object through its attributes (GIL held) and throws PythonError with the
// error set; the loops call them through the session's methods.
#pragma once
#include <Python.h>

#include "colloquy/session/session_py.h"

namespace sorvo::colloquy::session {

// Usage, narration, transcript.
void tally_usage(PyObject* self, PyObject* usage);
void narrate(PyObject* self, PyObject* text);
Ref transcript_tool_line(PyObject* self, PyObject* call);

// Commit time.
Ref commit_time_recheck(PyObject* self);
Ref commit_scope_cards(PyObject* self);

// The plan nudge: a user message or None.
Ref plan_nudge_message(PyObject* self, PyObject* executed);

// In-place upkeep of `messages`.
void stub_old_results(PyObject* self, PyObject* cutoff);
void move_cache_breakpoint(PyObject* self);

// Compaction and its summary.
void compact_history(PyObject* self);
Ref user_messages_block(PyObject* self);
Ref render_for_summary(PyObject* self, PyObject* msgs);
Ref summarize(PyObject* self, PyObject* transcript, PyObject* users);

// The Anthropic system blocks.
Ref anthropic_system(PyObject* self);

// Size of one message in estimate characters: its one-line JSON text.
size_t message_size(PyObject* msg);

}  // namespace sorvo::colloquy::session
