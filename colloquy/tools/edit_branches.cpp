// The write tools' preamble and shared pieces, and the lookup of the edit
// tools' branches.
#include "colloquy/freshness/index_swap.h"
#include "colloquy/tools/dispatch.h"
#include "colloquy/tools/write_tools.h"
#include "editor/ledger.h"
#include "editor/static_diff.h"

namespace sorvo::colloquy::tools {

// Gives the edit tools the steps they share around a write: the state captured before it, the
// records made after it, and the lookup from tool name to branch. The preamble takes the enriched
// map before any reindexing, so reindex_and_diff can compare it with the fresh one. The snapshot
// stack and the first-touch texts sit in session fields that are created when found to be None.
// Python failures surface as PythonError, and failed_after_write shapes the answer for a write
// that had already landed.
WriteScope write_preamble(const ToolCall& c) {
  WriteScope w;
  Ref config = session_field(c, "edit_config");
  w.root = Ref(PyObject_GetItem(config.get(), text("root").get()));
  w.root.check();
  w.before = attr_or_null(c.index, "enriched");
  if (!w.before) w.before = Ref::borrow(Py_None);
  w.stack = session_field(c, "edit_snapshots");
  if (w.stack.get() == Py_None) {
    w.stack = Ref(PyList_New(0));
    w.stack.check();
    set_session_field(c, "edit_snapshots", w.stack.get());
  }
  return w;
}

std::string short_form(PyObject* v) { return editor::short_id(str_of(v)); }
Ref short_ref(PyObject* v) { return text(short_form(v)); }

Reindexed reindex_and_diff(const ToolCall& c, const WriteScope& w) {
  Ref fresh(freshness::reindex_after_write(c.session, c.index, w.root.get()));
  fresh.check();
  Ref after = attr_or_null(fresh.get(), "enriched");
  Ref cap(PyLong_FromLong(10));
  Ref diff = call_in("editor", "static_diff", {w.before.get(), after ? after.get() : Py_None, cap.get()});
  return {fresh, diff};
}

// The ledger comes first because its step number goes into both the snapshot and the receipt; step
// 7 reads "step #7 in" plus the ledger name.
void record_step(const WriteScope& w, PyObject* snap, PyObject* entry, PyObject* receipt, PyObject* diff) {
  Ref step = call_in("editor", "ledger_append", {w.root.get(), entry});
  put(snap, "ledger_step", step.get());
  put(receipt, "ledger", "step #" + str_of(step.get()) + " in " + editor::kLedgerName);
  put(receipt, "static_diff", diff);
}

void record_first_touch(const ToolCall& c, PyObject* target, PyObject* text_before) {
  Ref touched = session_field(c, "edited_originals");
  if (touched.get() == Py_None) {
    touched = record();
    set_session_field(c, "edited_originals", touched.get());
  }
  // Only the first text per target is kept: a second edit finds the key present and leaves it, so
  // the entry stays the text from before the first recorded edit.
  int has = PySequence_Contains(touched.get(), target);
  if (has < 0) throw PythonError();
  if (!has && PyObject_SetItem(touched.get(), target, text_before) < 0) throw PythonError();
}

Ref failed_after_write(Ref partial, const std::string& failure, const char* what) {
  put(partial.get(), "error", failure + " -- " + what);
  return partial;
}

BranchFn edit_branch(std::string_view name) {
  if (name == "edit_lines") return edit_lines;
  if (name == "delete_file") return delete_file_tool;
  if (name == "create_file") return create_file_tool;
  if (name == "rollback_edit") return rollback_edit_tool;
  return nullptr;
}

}  // namespace sorvo::colloquy::tools
