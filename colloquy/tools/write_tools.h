// What the four write tools share: the preamble's values and the short form
// of paths and ids. A write is one transaction: snapshot, write, syntax gate,
// first-touch record, re-index, structural diff, ledger step, receipt.
#pragma once
#include <Python.h>

#include <string>

#include "colloquy/tools/tool_call.h"

namespace sorvo::colloquy::tools {

struct WriteScope {
  Ref root;    // the edit configuration's root, as given
  Ref before;  // the index's enriched map before any write
  Ref stack;   // the session's snapshot stack (created when missing)
};

// Runs after the edit guard has let the call through.
WriteScope write_preamble(const ToolCall& c);

// The part after the last slash, backslashes counted as slashes.
std::string short_form(PyObject* path_or_id);
Ref short_ref(PyObject* path_or_id);

// The session's index re-analysed after a write, and the structural diff
// from the before map to it.
struct Reindexed {
  Ref index, diff;
};
Reindexed reindex_and_diff(const ToolCall& c, const WriteScope& w);

// Appends the ledger entry, keeps its step number on the write's snapshot
// (a rollback marks exactly that step) and puts the receipt's `ledger` and
// `static_diff` keys.
void record_step(const WriteScope& w, PyObject* snap, PyObject* entry, PyObject* receipt, PyObject* diff);

// The session's edited_originals (created when missing); target -> text
// unless a write of this question already recorded it.
void record_first_touch(const ToolCall& c, PyObject* target, PyObject* text_before);

// A write that stood and then failed: the receipt's keys known so far plus
// the failure, phrased so the model does not repeat the write.
Ref failed_after_write(Ref partial, const std::string& failure, const char* what);

Ref edit_lines(const ToolCall& c);
Ref create_file_tool(const ToolCall& c);
Ref delete_file_tool(const ToolCall& c);
Ref rollback_edit_tool(const ToolCall& c);

}  // namespace sorvo::colloquy::tools
