// edit_lines: one block written into an existing file, as a transaction that
// ends in a receipt telling the model exactly what moved and what it touched.
#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "colloquy/freshness/receipts.h"
#include "colloquy/freshness/py_help.h"
#include "colloquy/freshness/syntax_gate.h"
#include "colloquy/tools/write_tools.h"
#include "editor/host_path.h"
#include "editor/text_file.h"

namespace sorvo::colloquy::tools {

namespace {

// Writes one block into an existing file and reports the result as a receipt. edit_lines resolves
// the target, takes a snapshot, applies the block, pushes the snapshot and passes the syntax gate,
// and each of these stages can end the call early with its own answer. The touched symbol and its
// callers are looked up before the reindex, and the fresh index then shows whether that symbol
// still resolves. After the gate, a failure no longer hides the write: it becomes a partial
// receipt.
constexpr const char* kHeadsUp =
    "this file builds the page the user is LOOKING AT, and the running server baked it in at startup -- the write "
    "is on disk and correct, but it will not appear until the engine restarts (VS Code: 'Sorvo: Restart'). Tell "
    "the user this.";
constexpr std::array<std::string_view, 8> kPageFiles = {"navpane",           "hostserver",        "sorvo",
                                                        "frontend_netview",  "frontend_colloquy", "frontend_tiers",
                                                        "tierpane",          "netview"};
constexpr const char* kScopeOpening =
    "attached because this is your FIRST edit this turn. scope_profile and scope_definition are the outputs of your "
    "profile and get_definition tools, both called on ";
constexpr const char* kScopeClosing =
    " -- the scope you just changed. Call either tool yourself on any symbol you need; check the shape of your fix "
    "against the cards (does the change need companion edits at any caller or holder?). Fixes that fail here "
    "usually fail by editing one site of a two-site fix.";

// Takes over a new reference and throws if it is null, so calls that return raw pointers can be
// nested inside larger expressions.
Ref own(PyObject* o) {
  Ref r(o);
  r.check();
  return r;
}

Ref get_or_none(PyObject* mapping, PyObject* key) {
  Ref r = call_method(mapping, "get", {key});
  return r;
}

// Short forms of the ids listed for touched, the first `cap` in stored order.
Ref short_list(PyObject* index, const char* table, PyObject* touched, Py_ssize_t cap) {
  // A missing table, a None table and an id with no entry all give an empty list rather than null,
  // so callers can read its size without a check.
  Ref out(PyList_New(0));
  out.check();
  Ref t = attr_or_null(index, table);
  if (!t || t.get() == Py_None) return out;
  Ref ids = get_or_none(t.get(), touched);
  if (ids.get() == Py_None) return out;
  Ref it(PyObject_GetIter(ids.get()));
  it.check();
  while (Ref id{PyIter_Next(it.get())}) {
    if (PyList_GET_SIZE(out.get()) >= cap) break;
    if (PyList_Append(out.get(), short_ref(id.get()).get()) < 0) throw PythonError();
  }
  // PyIter_Next returns null both at the end and on an error; only the error indicator tells them
  // apart.
  if (PyErr_Occurred()) throw PythonError();
  return out;
}

// The root is the directory that holds the agent module itself.
bool root_is_own_directory(PyObject* root) {
  Ref mod(PyImport_ImportModule("colloquy"));
  mod.check();
  Ref file = attr_or_null(mod.get(), "__file__");
  if (!file || file.get() == Py_None) return false;
  // Both paths go through abspath and realpath, so a relative path or a symlink to the same
  // directory still compares equal.
  std::string own = editor::realpath(editor::abspath(py::fs_bytes(file.get())));
  size_t slash = own.rfind('/');
  // Cuts the file name off: "/a/b.so" becomes "/a", while "/b.so" keeps one character so that the
  // root directory stays "/" instead of becoming empty.
  own.resize(slash == 0 ? 1 : slash);
  return editor::realpath(editor::abspath(py::fs_bytes(root))) == own;
}

bool is_page_file(const std::string& name) {
  // Only the last extension is removed, so "netview.py" matches and "netview.test.py" does not.
  // The size test in the loop rejects a bare "netview" that has no extension.
  std::string stem = name.substr(0, name.rfind('.'));
  for (auto f : kPageFiles)
    if (stem == f && name.size() > stem.size()) return true;
  return false;
}

std::string relative_to(PyObject* target, PyObject* root) {
  Ref rel = call_in("os.path", "relpath", {target, root});
  std::string s = str_of(rel.get());
  // Forward slashes give the locator and the fallback scope the same form whichever separator the
  // platform uses.
  for (char& ch : s)
    if (ch == '\\') ch = '/';
  return s;
}

void attach_scope_cards(const ToolCall& c, PyObject* receipt, PyObject* touched, const std::string& rel) {
  if (!c.has_session()) return;
  Ref shown = attr_or_null(c.session, "_scope_card_shown");
  // A session without this attribute gets no cards at all; the attribute has to exist and be
  // false.
  if (!shown || truthy(shown.get())) return;
  if (freshness::env_setting("SORVO_SCOPE_CARDS", "") != "1") return;
  // Marked before the cards are built, so a failed attempt is not repeated on the next edit.
  set_session_field(c, "_scope_card_shown", Py_True);
  // A card that cannot be built costs the question its cards, never the write.
  quietly([&] {
    // With no touched symbol the cards describe the whole file, named by its path relative to the
    // root. Each card is stored as soon as it is ready, so a failure in the second leaves the
    // first in the receipt.
    Ref scope = touched != Py_None ? Ref::borrow(touched) : text(rel);
    Ref profile = call_method(c.index, "profile", {scope.get()});
    put(receipt, "scope_profile", own(freshness::clip_card(profile.get(), nullptr)).get());
    Ref definition = call_method(c.index, "get_definition", {scope.get()});
    put(receipt, "scope_definition", own(freshness::clip_card(definition.get(), nullptr)).get());
    Ref opening = call_module("_alias_text", {text(kScopeOpening).get()});
    Ref closing = call_module("_alias_text", {text(kScopeClosing).get()});
    put(receipt, "scope_note", str_of(opening.get()) + short_form(scope.get()) + str_of(closing.get()));
  });
}

void describe_touched(const ToolCall& c, PyObject* receipt, PyObject* touched, PyObject* callers,
                      PyObject* dispatch_callers, PyObject* fresh_index, PyObject* diff) {
  if (c.has_session()) {
    Ref scopes = attr_or_null(c.session, "_touched_scopes");
    // The session list holds full ids without duplicates, while the receipt shows the short form.
    if (scopes && PyList_Check(scopes.get())) {
      int has = PySequence_Contains(scopes.get(), touched);
      if (has < 0) throw PythonError();
      if (!has && PyList_Append(scopes.get(), touched) < 0) throw PythonError();
    }
  }
  put(receipt, "touched_symbol", short_form(touched));
  if (PyList_GET_SIZE(callers)) put(receipt, "callers_of_touched", callers);
  else put(receipt, "callers_of_touched", "none recorded");
  if (PyList_GET_SIZE(dispatch_callers)) put(receipt, "possible_dispatch_callers_of_touched", dispatch_callers);
  // The symbol was resolved before the write, so looking for its id in the fresh index is what
  // tells whether the edit kept it.
  Ref nodes = attr_or_null(fresh_index, "nodes");
  Ref node = nodes && nodes.get() != Py_None ? get_or_none(nodes.get(), touched) : Ref::borrow(Py_None);
  if (node.get() != Py_None) {
    Ref start = call_method(node.get(), "get", {text("start_line").get()});
    Ref end = call_method(node.get(), "get", {text("end_line").get()});
    Ref span(PyList_New(2));
    span.check();
    // A node without an end line is treated as one line: start 12 and no end gives [12, 12].
    PyObject* last = end.get() != Py_None ? end.get() : start.get();
    // PyList_SET_ITEM steals a reference, and start and last may be the same object, so each slot
    // needs its own increment.
    Py_INCREF(start.get());
    Py_INCREF(last);
    PyList_SET_ITEM(span.get(), 0, start.get());
    PyList_SET_ITEM(span.get(), 1, last);
    put(receipt, "touched_symbol_now_spans", span.get());
    return;
  }
  // The id is gone. New symbols in the diff suggest a rename, and without them the message points
  // to a removal or a damaged signature line.
  PyObject* added = dict_item(diff, "symbols_added");
  std::string why;
  if (added && PyList_Check(added) && PyList_GET_SIZE(added)) {
    Ref listed(PyObject_Repr(added));
    listed.check();
    why = "likely a RENAME -- new symbol(s) appeared: " + utf8_of(listed.get()) +
          ". If so, all good; aim follow-ups at the new name.";
  } else {
    why = "if you meant to REMOVE it, fine. If you were editing its BODY, the def/signature line was probably "
          "mangled -- read_source the region and check.";
  }
  std::string gone(1, '\'');
  gone += short_form(touched);
  gone += "' no longer resolves after this edit. ";
  put(receipt, "symbol_gone", gone + why);
}

// The target's text now, undecodable bytes replaced; empty when unreadable.
Ref current_text(PyObject* target) {
  std::string bytes;
  // Binary mode leaves the line endings untouched until normalize_newlines handles them. An
  // unreadable file gives an empty Ref, which makes edit_lines skip the narration instead of
  // failing.
  std::ifstream in(py::fs_bytes(target), std::ios::binary);
  if (!in) return {};
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  std::string text = editor::normalize_newlines(std::move(bytes));
  Ref s(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  s.check();
  return s;
}

}  // namespace

Ref edit_lines(const ToolCall& c) {
  WriteScope w = write_preamble(c);
  Ref path = required(c, "path");
  Ref files = attr_or_null(c.index, "imports_by_file");
  Ref known(PySequence_List(files ? files.get() : Py_None));
  known.check();
  Ref target = call_in("editor", "resolve_target", {w.root.get(), path.get(), known.get()});
  // A dict here is an answer for the model rather than a path, and it goes back before anything
  // has been written.
  if (PyDict_Check(target.get())) return target;

  Ref raw = attr_or_null(c.index, "raw");
  // Must precede apply_block, since the snapshot supplies the text from before the edit for the
  // first-touch record and the narration.
  Ref snap = call_in("editor", "take_snapshot", {raw ? raw.get() : Py_None, target.get()});
  if (PyDict_Check(snap.get()) && dict_item(snap.get(), "error")) return snap;
  Ref content = required(c, "content");
  Ref replace = text("replace");
  Ref start = optional(c, "start_line"), end = optional(c, "end_line"), anchor = optional(c, "anchor");
  Ref mode = optional(c, "mode", replace.get());
  Ref applied = call_in("editor", "apply_block",
                        {w.root.get(), target.get(), start.get(), end.get(), content.get(), mode.get(), anchor.get()});
  // Returning here leaves the undo stack as it was, because the snapshot is pushed only after the
  // block has been applied.
  if (!PyDict_Check(applied.get()) || dict_item(applied.get(), "error")) return applied;

  Ref at = Ref::borrow(dict_item(applied.get(), "at"));
  Ref replaced = Ref::borrow(dict_item(applied.get(), "replaced"));
  Ref put_in = split_lines(content.get());
  // The shift is worked out from line counts: replacing 3 lines with 5 passes 3 and 5. The first
  // element of the result goes into the receipt, the second onto the snapshot for undoing.
  Ref removed_n(PyLong_FromSsize_t(length(replaced.get()))), added_n(PyLong_FromSsize_t(length(put_in.get())));
  Ref shifts = own(freshness::line_shifts_py(at.get(), removed_n.get(), added_n.get(), mode.get()));
  put(snap.get(), "undo_shift", PyTuple_GET_ITEM(shifts.get(), 1));
  // The push has to come before the syntax gate, which is handed this stack along with the
  // verdict.
  if (PyList_Append(w.stack.get(), snap.get()) < 0) throw PythonError();

  PyObject* verdict = dict_item(applied.get(), "syntax");
  Ref gate = own(freshness::syntax_gate(c.session, c.index, w.root.get(), w.stack.get(), verdict ? verdict : Py_None,
                                        target.get(), c.input, w.before.get()));
  // None lets the edit go on; any other value is the gate's own answer and ends the call without a
  // receipt.
  if (gate.get() != Py_None) return gate;

  // The write stands from here on: whatever fails below, the model must
  // learn that it is on disk.
  Ref receipt = record(), applied_rec = record();
  put(applied_rec.get(), "path", short_form(target.get()));
  put(applied_rec.get(), "at_line", at.get());
  put(applied_rec.get(), "mode", mode.get());
  // The applied, lines_shifted and replaced_lines_were entries are filled in before the try block,
  // because the catch block reads all three back from the receipt.
  put(receipt.get(), "applied", applied_rec.get());
  put(receipt.get(), "lines_shifted", PyTuple_GET_ITEM(shifts.get(), 0));
  if (PyList_GET_SIZE(replaced.get())) put(receipt.get(), "replaced_lines_were", replaced.get());
  else put(receipt.get(), "replaced_lines_were", "(pure insert, nothing removed)");
  try {
    PyObject* before_text = dict_item(snap.get(), "text_before");
    // A missing or empty earlier text becomes an empty string, so the first-touch record and the
    // narration both receive a text.
    Ref first_text = before_text && truthy(before_text) ? Ref::borrow(before_text) : text("");
    record_first_touch(c, target.get(), first_text.get());

    std::string rel = relative_to(target.get(), w.root.get());
    Ref locator = text(rel + ":" + str_of(at.get()));
    // Resolved before reindex_and_diff runs, so the symbol and its callers are those recorded for
    // the code the edit was aimed at. The locator has the form "pkg/a.py:40".
    Ref touched = call_method(c.index, "_resolve_line_locator", {locator.get()});
    Ref callers(PyList_New(0)), dispatch_callers(PyList_New(0));
    if (touched.get() != Py_None) {
      callers = short_list(c.index, "callers_of", touched.get(), 8);
      dispatch_callers = short_list(c.index, "dispatch_callers_of", touched.get(), 6);
    }
    auto [fresh, diff] = reindex_and_diff(c, w);
    Ref entry = record();
    put(entry.get(), "path", target.get());
    put(entry.get(), "mode", mode.get());
    put(entry.get(), "at", at.get());
    put(entry.get(), "removed", replaced.get());
    put(entry.get(), "put_in", put_in.get());
    put(entry.get(), "touched", touched.get());
    put(entry.get(), "static_diff", diff.get());
    // The ledger entry needs the diff, so this can only follow the reindexing; it also adds the
    // step number and the diff to the receipt.
    record_step(w, snap.get(), entry.get(), receipt.get(), diff.get());
    put(receipt.get(), "note", "map re-indexed; every tool now sees the post-edit code");
    put(receipt.get(), "syntax", "ok");
    if (root_is_own_directory(w.root.get()) && is_page_file(short_form(target.get())))
      put(receipt.get(), "heads_up", kHeadsUp);
    attach_scope_cards(c, receipt.get(), touched.get(), rel);
    if (touched.get() != Py_None)
      describe_touched(c, receipt.get(), touched.get(), callers.get(), dispatch_callers.get(), fresh.get(), diff.get());
    if (truthy(session_field(c, "exec_config").get())) {
      Ref note = Ref::borrow(dict_item(receipt.get(), "note"));
      put(receipt.get(), "note", str_of(note.get()) + " -- verify behavior with execute_from");
    }

    // Still inside the try block, so an exception from the narration also turns the answer into
    // the partial receipt.
    if (Ref now = current_text(target.get()))
      call_module("_narrate_write_diff", {c.session, target.get(), first_text.get(), now.get()});
    return receipt;
  } catch (...) {
    std::string failure = caught_failure();
    // Starts from a new record so that fields added before the failure, such as the note that the
    // map was re-indexed, do not appear beside the error.
    Ref partial = record();
    for (const char* key : {"applied", "lines_shifted", "replaced_lines_were"})
      put(partial.get(), key, dict_item(receipt.get(), key));
    return failed_after_write(partial, failure, "the write WAS applied and stays on disk; do not repeat it");
  }
}

}  // namespace sorvo::colloquy::tools
