// list_files, list_dependencies, list_unlisted_files, list_unresolved_calls,
// sorvo_grep (forwards to the code index) and shell.
#include "colloquy/freshness/index_swap.h"
#include "colloquy/support/narration.h"
#include "colloquy/tools/branches.h"

namespace sorvo::colloquy::tools {

Ref list_files(const ToolCall& c) {
  // The default is held in a named Ref, since optional() is given a bare pointer that must stay
  // alive during the call.
  Ref root = text("");
  return call_method(c.index, "list_files", {optional(c, "path", root.get()).get()});
}

Ref list_dependencies(const ToolCall& c) {
  return call_method(c.index, "list_dependencies", {optional(c, "name_or_id").get()});
}

Ref list_unlisted_files(const ToolCall& c) { return call_method(c.index, "list_unlisted_files"); }

Ref list_unresolved_calls(const ToolCall& c) {
  Ref target = optional(c, "name_or_id");
  // name_or_id wins when both are given; an empty or missing one falls back to path.
  if (!truthy(target.get())) target = optional(c, "path");
  return call_method(c.index, "list_unresolved_calls", {target.get()});
}

Ref sorvo_grep(const ToolCall& c) {
  Ref pattern = required(c, "pattern");
  Ref zero(PyLong_FromLong(0));
  zero.check();
  // The arguments go by position, so their order here must match the index's grep: pattern, path,
  // context, multiline.
  return call_method(c.index, "grep",
                     {pattern.get(), optional(c, "path").get(), optional(c, "context", zero.get()).get(),
                      optional(c, "multiline", Py_False).get()});
}

namespace {

// A result that is not a dict or has no "exit_code" counts as not zero, so such a result triggers
// no re-index.
bool exit_code_is_zero(PyObject* result) {
  PyObject* code = PyDict_Check(result) ? PyDict_GetItemString(result, "exit_code") : nullptr;
  if (!code) return false;
  Ref zero(PyLong_FromLong(0));
  int eq = PyObject_RichCompareBool(code, zero.get(), Py_EQ);
  if (eq < 0) throw PythonError();
  return eq == 1;
}

}  // namespace

Ref shell(const ToolCall& c) {
  Ref exec_config = session_field(c, "exec_config");
  Ref restricted = session_field(c, "on_fly_shell");
  Ref command = required(c, "command");
  Ref timeout = optional(c, "timeout");
  Ref root, result;
  if (truthy(exec_config.get())) {
    // Borrows the argument reader for the config: a temporary call with exec_config in place of
    // the input lets required() fetch "root" from it.
    root = required(ToolCall{c.index, c.name, exec_config.get(), c.session}, "root");
    result = call_module("run_command", {root.get(), command.get(), timeout.get()});
  } else if (truthy(restricted.get())) {
    Ref src = attr_or_null(c.index, "source_root");
    if (!src || src.get() == Py_None) return error_record(kNoCommandExecution);
    // The root is kept in the outer variable because the re-index below needs the one the command
    // ran in, whichever branch chose it.
    root = text_form(src.get());
    result = call_module("run_restricted_shell", {root.get(), command.get(), timeout.get()});
  } else {
    return error_record(kNoCommandExecution);
  }
  quietly([&] { call_module("_narrate_shell", {c.session, command.get(), result.get()}); });
  // The tests run left to right: the text check must come before utf8_of, and the command is
  // examined only after a zero exit.
  if (c.has_session() && exit_code_is_zero(result.get()) && PyUnicode_Check(command.get()) &&
      command_mutates_tree(utf8_of(command.get()))) {
    // A failed re-index keeps the previous index; the command's result still stands.
    quietly([&] {
      Ref fresh(freshness::reindex_after_write(c.session, c.index, root.get()));
      fresh.check();
      // Reached only when the re-index gave a result, since check() throws on null.
      set_session_field(c, "turn_committed_write", Py_True);
    });
  }
  return result;
}

}  // namespace sorvo::colloquy::tools
