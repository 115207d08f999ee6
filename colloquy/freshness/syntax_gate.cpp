/*
 * Decides whether a write stands after its syntax verdict, and undoes it when the verdict is bad.
 * A passing verdict resets the session's streak of reverts and answers None. Otherwise one
 * snapshot step is rolled back on disk, the live index is reloaded from the raw map that the
 * rollback returns, the streak grows by one, a ledger entry is appended and a receipt for the
 * retry is built. That order matters, because the ledger entry and the receipt both report whether
 * the rollback succeeded. The small helpers above the entry point only shape the receipt's text.
 */
#include "colloquy/freshness/syntax_gate.h"

#include <string>

#include "colloquy/freshness/guard.h"
#include "colloquy/freshness/index_swap.h"
#include "colloquy/freshness/py_help.h"

namespace sorvo::freshness {

namespace {

constexpr const char* REVERTED =
    "that edit made the file stop parsing, so it was reverted automatically -- the file and the map are back to "
    "their pre-edit state. Broken syntax never sticks.";
// Advice for the first reverts of a streak; from REVERT_THRASH_CAP on, THRASH takes its place.
constexpr const char* RETRY =
    "re-read the exact region with read_source (the pre-edit line numbers are valid again) and send a corrected, "
    "complete block.";
constexpr const char* THRASH =
    "this is auto-revert #%ld in a row -- STOP editing blind. read_source the WHOLE enclosing symbol, check the "
    "bracket/indent structure that keeps breaking, and replace the entire block in one write instead of nudging "
    "single lines.";
// Replaces REVERTED when the rollback answers with an error; %U receives that error as text.
constexpr const char* REVERT_FAILED =
    "that edit made the file stop parsing, and reverting it failed (%U) -- the file still holds that edit. Fix it "
    "with a corrected, complete block.";

// None, an empty string and "ok" let the write stand. Any other string, and any value that is not
// a string, counts as a failure.
bool lets_write_stand(PyObject* syntax) {
  if (syntax == Py_None) return true;
  if (!PyUnicode_Check(syntax)) return false;
  return PyUnicode_GET_LENGTH(syntax) == 0 || PyUnicode_CompareWithASCIIString(syntax, "ok") == 0;
}

// tool_input.get(key, fallback)
Ref input_get(PyObject* tool_input, const char* key, PyObject* fallback = Py_None) {
  // The fallback covers an absent key only; a key stored with None yields None, as with dict.get.
  return check(PyObject_CallMethod(tool_input, "get", "sO", key, fallback));
}

// The text after the last "/" once backslashes count as "/".
Ref base_name(PyObject* target) {
  // For example, "pkg\sub/mod.py" becomes "pkg/sub/mod.py" and yields "mod.py"; a name without a
  // slash comes back whole.
  Ref text = check(PyObject_Str(target));
  Ref slashed = check(PyUnicode_Replace(text.get(), str("\\").get(), str("/").get(), -1));
  Py_ssize_t n = PyUnicode_GET_LENGTH(slashed.get());
  Py_ssize_t at = PyUnicode_FindChar(slashed.get(), '/', 0, n, -1);
  // PyUnicode_FindChar returns -1 for not found and -2 for an error, so only -2 may throw.
  if (at == -2) throw PythonError();
  return at < 0 ? slashed : check(PyUnicode_Substring(slashed.get(), at + 1, n));
}

// Numbers count from 1 within the sent block and are not file line numbers: "a\nb" gives "1: a"
// and "2: b". Empty content gives an empty list.
Ref numbered_lines(PyObject* content) {
  Ref lines = check(PyObject_CallMethod(content, "splitlines", nullptr));
  Ref out = check(PyList_New(0));
  Py_ssize_t i = 0;
  for_each_item(lines.get(), [&](PyObject* line) {
    ++i;
    check_rc(PyList_Append(out.get(), check(PyUnicode_FromFormat("%zd: %U", i, line)).get()));
  });
  return out;
}

Ref addressed(PyObject* tool_input, PyObject* anchor, PyObject* start, PyObject* mode) {
  if (truthy(anchor)) {
    // Cuts the anchor to 60 characters before quoting; repr then keeps line breaks escaped, so the
    // receipt entry stays on one line.
    Ref head = check(PySequence_GetSlice(anchor, 0, 60));
    Ref quoted = check(PyObject_Repr(head.get()));
    return check(PyUnicode_FromFormat("anchor %U", quoted.get()));
  }
  if (start == Py_None) return str("new file");
  Ref span = check(PyObject_Str(start));
  Ref end = input_get(tool_input, "end_line");
  if (end.get() != Py_None) span = check(PyUnicode_FromFormat("%U-%S", span.get(), end.get()));
  return check(PyUnicode_FromFormat("%S at line %U", mode, span.get()));
}

}  // namespace

PyObject* syntax_gate(PyObject* session, PyObject* index, PyObject* root, PyObject* snapshots, PyObject* syntax,
                      PyObject* target, PyObject* tool_input, PyObject* before) {
  return guarded([&]() -> PyObject* {
    (void)before;
    if (lets_write_stand(syntax)) {
      // One write that stands ends the streak, so the count covers consecutive failures only.
      if (session != Py_None) set_attr(session, "_consecutive_reverts", check(PyLong_FromLong(0)).get());
      Py_RETURN_NONE;
    }
    Ref rollback = module_attr("editor", "rollback_steps");
    Ref one = check(PyLong_FromLong(1));
    Ref res = check(PyObject_CallFunctionObjArgs(rollback.get(), snapshots, one.get(), root, nullptr));
    // An undo that failed answers with an error record; nothing was restored,
    // so nothing is reloaded and the receipt says so.
    PyObject* revert_error = PyDict_Check(res.get()) ? dict_get(res.get(), "error") : nullptr;
    Ref revert_error_ref = Ref::borrow(revert_error);
    if (!revert_error) {
      // The index is reloaded only after the files are back, so the map and the disk agree again.
      Ref raw = get_item(res.get(), "raw");
      Ref restored(restore_index(session, attr_or_none(index, "source_root").get(), raw.get()));
      if (!restored) throw PythonError();
    }

    // Without a session there is no streak to remember, so n stays 1 and the plain retry advice is
    // used.
    long n = 1;
    if (session != Py_None) {
      Ref prior = attr_or_none(session, "_consecutive_reverts");
      long count = prior.get() == Py_None ? 0 : PyLong_AsLong(prior.get());
      // PyLong_AsLong also returns -1 for a real -1, so the error flag tells the two apart.
      if (count == -1 && PyErr_Occurred()) throw PythonError();
      n = count + 1;
      set_attr(session, "_consecutive_reverts", check(PyLong_FromLong(n)).get());
    }

    Ref start = input_get(tool_input, "start_line");
    Ref anchor = input_get(tool_input, "anchor");
    const bool is_edit = start.get() != Py_None || truthy(anchor.get());
    Ref mode = input_get(tool_input, "mode", str("replace").get());
    // With neither a start line nor a usable anchor, the ledger records "create", whatever mode
    // the input carries.
    Ref op_mode = is_edit ? mode : str("create");

    Ref entry = check(PyDict_New());
    dict_set(entry.get(), "path", target);
    dict_set(entry.get(), "mode", op_mode.get());
    dict_set(entry.get(), "auto_reverted", revert_error ? Py_False : Py_True);
    dict_set(entry.get(), "syntax", syntax);
    if (revert_error) dict_set(entry.get(), "revert_error", revert_error);
    Ref append = module_attr("editor", "ledger_append");
    Ref step = check(PyObject_CallFunctionObjArgs(append.get(), root, entry.get(), nullptr));

    // With a cap of 3, a stored count of 2 makes n 3 and switches to the THRASH text, while a
    // stored 1 still gives RETRY.
    Ref retry = n >= REVERT_THRASH_CAP ? check(PyUnicode_FromFormat(THRASH, n)) : str(RETRY);
    Ref what = revert_error
                   ? check(PyUnicode_FromFormat(REVERT_FAILED, check(PyObject_Str(revert_error)).get()))
                   : str(REVERTED);
    Ref content = input_get(tool_input, "content", str("").get());

    Ref receipt = check(PyDict_New());
    dict_set(receipt.get(), "auto_reverted", revert_error ? Py_False : Py_True);
    dict_set(receipt.get(), "file", base_name(target).get());
    dict_set(receipt.get(), "syntax_error", syntax);
    dict_set(receipt.get(), "what_happened", what.get());
    dict_set(receipt.get(), "addressed", addressed(tool_input, anchor.get(), start.get(), mode.get()).get());
    dict_set(receipt.get(), "the_block_that_broke", numbered_lines(content.get()).get());
    dict_set(receipt.get(), "retry", retry.get());
    return receipt.release();
  });
}

}  // namespace sorvo::freshness
