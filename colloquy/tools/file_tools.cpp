// create_file, delete_file and rollback_edit: a new file goes through the
// same transaction as an edit; a deletion is final; a rollback pops the
// newest snapshots and reloads the map they hold.
#include <string>

#include "colloquy/freshness/index_swap.h"
#include "colloquy/freshness/syntax_gate.h"
#include "colloquy/tools/write_tools.h"
#include "editor/host_path.h"

namespace sorvo::colloquy::tools {

namespace {

// PyList_GetSlice clamps its bounds, so a 7-line file puts 7 lines in the ledger entry and a
// 50-line file puts its first 20.
constexpr Py_ssize_t kLedgerLines = 20;
constexpr const char* kRolledBackNote =
    "files and map reverted to the pre-write snapshot; line numbers from before those edits are valid again";

// Takes over a new reference and turns a null result into a thrown error. Called as a bare
// statement it drops the result at once, so the call counts for its effect and its failure alone.
Ref own(PyObject* o) {
  Ref r(o);
  r.check();
  return r;
}

// A result that is not a dict counts as no error here, so callers that need a dict test for one
// separately.
bool is_error(PyObject* r) { return PyDict_Check(r) && dict_item(r, "error"); }

// The path itself when absolute, else joined to the root; nullptr (with
// *refusal set) for a path that is not text.
Ref absolute_target(const ToolCall& c, PyObject* root, Ref* refusal) {
  Ref path = required(c, "path");
  if (!PyUnicode_Check(path.get())) {
    *refusal = error_record("path must be a string");
    return {};
  }
  // os.path.join drops the root when the second part is absolute: with root /p, "a/b.py" gives
  // /p/a/b.py and "/tmp/x" stays /tmp/x.
  return call_in("os.path", "join", {root, path.get()});
}

}  // namespace

Ref create_file_tool(const ToolCall& c) {
  WriteScope w = write_preamble(c);
  Ref refusal;
  Ref target = absolute_target(c, w.root.get(), &refusal);
  if (!target) return refusal;
  Ref raw = attr_or_null(c.index, "raw");
  // Taken before the write, because the undo step has to hold the state from before the file
  // existed.
  Ref snap = call_in("editor", "take_snapshot", {raw ? raw.get() : Py_None, target.get()});
  if (is_error(snap.get())) return snap;
  Ref content = required(c, "content");
  Ref created = call_in("editor", "create_file", {w.root.get(), target.get(), content.get()});
  if (!PyDict_Check(created.get()) || is_error(created.get())) return created;
  // Pushed only once the editor reports success, so a refused create leaves no undo step behind.
  // It comes before the syntax gate because the gate is handed this same stack.
  if (PyList_Append(w.stack.get(), snap.get()) < 0) throw PythonError();
  PyObject* verdict = dict_item(created.get(), "syntax");
  Ref gate = own(freshness::syntax_gate(c.session, c.index, w.root.get(), w.stack.get(), verdict ? verdict : Py_None,
                                        target.get(), c.input, w.before.get()));
  // Anything but None is the gate's own answer and ends the call: no ledger step, no re-index and
  // no receipt follow.
  if (gate.get() != Py_None) return gate;

  Ref receipt = record();
  put(receipt.get(), "created", dict_item(created.get(), "created"));
  // From here on the file is written and has passed the gate, so a failure must be reported as a
  // write that happened, not thrown as if nothing had changed.
  try {
    record_first_touch(c, target.get(), Py_None);
    Ref diff = reindex_and_diff(c, w).diff;
    Ref lines = split_lines(content.get());
    Ref head(PyList_GetSlice(lines.get(), 0, kLedgerLines));
    head.check();
    Ref entry = record();
    put(entry.get(), "path", target.get());
    put(entry.get(), "mode", "create");
    put(entry.get(), "put_in", head.get());
    put(entry.get(), "static_diff", diff.get());
    record_step(w, snap.get(), entry.get(), receipt.get(), diff.get());
    put(receipt.get(), "note", "map re-indexed");
    put(receipt.get(), "syntax", "ok");
    call_module("_narrate_write_diff", {c.session, target.get(), text("").get(), content.get()});
    return receipt;
  } catch (...) {
    std::string failure = caught_failure();
    // The receipt may already hold keys such as "note" or "syntax", so the failure report starts
    // from a new record that carries "created" alone.
    Ref partial = record();
    put(partial.get(), "created", dict_item(receipt.get(), "created"));
    return failed_after_write(partial, failure, "the write WAS applied and stays on disk; do not repeat it");
  }
}

Ref delete_file_tool(const ToolCall& c) {
  WriteScope w = write_preamble(c);
  Ref refusal;
  Ref target = absolute_target(c, w.root.get(), &refusal);
  if (!target) return refusal;
  std::string root_real = editor::realpath(editor::abspath(py::fs_bytes(w.root.get())));
  // Both sides go through the same abspath and realpath steps, so the resolved paths are compared
  // and not the spelling the caller used.
  if (editor::realpath(editor::abspath(py::fs_bytes(target.get()))) == root_real)
    return error_record("refusing to delete the project root");
  Ref res = call_in("editor", "delete_file", {w.root.get(), target.get()});
  if (is_error(res.get())) return res;
  // The file is gone by now, so trouble in the follow-up work must not replace the result. The
  // flag is set after the re-index, and a re-index that throws leaves it unset.
  quietly([&] {
    own(freshness::reindex_after_write(c.session, c.index, w.root.get()));
    if (c.has_session()) set_session_field(c, "turn_committed_write", Py_True);
  });
  return res;
}

Ref rollback_edit_tool(const ToolCall& c) {
  WriteScope w = write_preamble(c);
  if (!PyList_Check(w.stack.get()) || !PyList_GET_SIZE(w.stack.get()))
    return error_record("nothing to roll back (no writes this session)");
  Ref steps = optional(c, "steps");
  // A missing, None or 0 step count means one step.
  if (!truthy(steps.get())) steps = Ref(PyLong_FromLong(1));
  steps.check();

  // The undo shifts of the writes about to be undone, newest first.
  Ref undone(PyList_New(0));
  undone.check();
  // In Python bool is a subclass of int, so True would pass the integer check alone. It is kept
  // out here, and no shifts are listed for it.
  if (PyLong_Check(steps.get()) && !PyBool_Check(steps.get())) {
    Py_ssize_t n = PyLong_AsSsize_t(steps.get());
    // -1 is also a valid conversion result, so the error flag decides. A count too large for
    // Py_ssize_t has its error cleared and stays -1, which makes the loop below run zero times.
    if (n == -1 && PyErr_Occurred()) PyErr_Clear();
    Py_ssize_t size = PyList_GET_SIZE(w.stack.get());
    for (Py_ssize_t k = 0; k < n && k < size; ++k) {
      // The newest snapshot is last: with 5 on the stack and n = 2 this reads indexes 4 and 3. It
      // has to run before rollback_steps, which takes the snapshots off the stack.
      PyObject* snap = PyList_GET_ITEM(w.stack.get(), size - 1 - k);
      PyObject* shift = dict_item(snap, "undo_shift");
      if (!shift || shift == Py_None) continue;
      PyObject* path = dict_item(snap, "path");
      std::string line = short_form(path ? path : Py_None) + ": " + str_of(shift);
      if (PyList_Append(undone.get(), text(line).get()) < 0) throw PythonError();
    }
  }

  Ref res = call_in("editor", "rollback_steps", {w.stack.get(), steps.get(), w.root.get()});
  if (!PyDict_Check(res.get()) || is_error(res.get())) return res;

  Ref out = record();
  put(out.get(), "rolled_back_steps", steps.get());
  Ref restored(PyList_New(0));
  restored.check();
  Ref it(PyObject_GetIter(dict_item(res.get(), "restored")));
  it.check();
  while (Ref p{PyIter_Next(it.get())})
    if (PyList_Append(restored.get(), short_ref(p.get()).get()) < 0) throw PythonError();
  // PyIter_Next returns null both at the end and on an error, so the error flag tells a finished
  // list from a broken one.
  if (PyErr_Occurred()) throw PythonError();
  put(out.get(), "restored", restored.get());
  // The files are already restored, so a failure while reloading the map or marking the ledger
  // returns what has been gathered in the output so far, with a warning not to repeat the
  // rollback.
  try {
    Ref source_root = attr_or_null(c.index, "source_root");
    PyObject* raw = dict_item(res.get(), "raw");
    own(freshness::restore_index(c.session, source_root ? source_root.get() : Py_None, raw ? raw : Py_None));
    // Exactly the ledger steps of the writes undone: a syntax revert in
    // between leaves steps that "the newest unmarked" would wrongly pick.
    PyObject* marked = dict_item(res.get(), "ledger_steps");
    Ref numbers = marked ? Ref::borrow(marked) : Ref(PyList_New(0));
    numbers.check();
    call_in("editor", "ledger_mark_rolled_back", {w.root.get(), steps.get(), numbers.get()});
    put(out.get(), "note", kRolledBackNote);
    if (PyList_GET_SIZE(undone.get())) put(out.get(), "lines_shifted", undone.get());
    return out;
  } catch (...) {
    std::string failure = caught_failure();
    return failed_after_write(out, failure, "the rollback WAS applied; do not repeat it");
  }
}

}  // namespace sorvo::colloquy::tools
