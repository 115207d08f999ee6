// The one entry point of a tool call: integer coercion, the dispatch chain,
// errors turned into records, then trace, activity and progress.
#include "colloquy/tools/dispatch.h"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "colloquy/support/aliasing.h"
#include "colloquy/tools/branches.h"
#include "colloquy/tools/close_match.h"

namespace sorvo::colloquy::tools {

namespace {

constexpr std::array<const char*, 5> kIntKeys = {"start_line", "end_line", "steps", "index", "offset"};
constexpr std::array<std::string_view, 4> kEditTools = {"edit_lines", "create_file", "rollback_edit", "delete_file"};

bool is_edit_tool(std::string_view n) {
  for (auto t : kEditTools)
    if (n == t) return true;
  return false;
}

// Rewrites the arguments in place, so the branches and the later trace see the same integers. A
// value that doesn't convert to an integer is left as sent.
void coerce_ints(PyObject* input) {
  if (!PyDict_Check(input)) return;
  for (const char* key : kIntKeys) {
    PyObject* v = PyDict_GetItemString(input, key);
    if (!v || v == Py_None) continue;
    // PyDict_GetItemString only lends its reference; holding one keeps the value alive through the
    // call into host code.
    Ref held = Ref::borrow(v);
    Ref n = call_module("_as_int", {held.get()});
    // A Python bool is an int subclass and passes PyLong_Check, so it is ruled out separately.
    if (PyLong_Check(n.get()) && !PyBool_Check(n.get())) put(input, key, n.get());
  }
}

// The names of the tool lists, read once: the lists are fixed after the load.
struct ToolNames {
  std::vector<std::string> hint_candidates;  // CHAT, EDIT, EXEC names, aliased when aliasing is on
  std::set<std::string, std::less<>> known;  // every list's names
};

std::vector<std::string> list_names(const char* list_name) {
  std::vector<std::string> out;
  Ref tools = module_attr(list_name);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(tools.get()); ++i)
    out.push_back(str_of(PyDict_GetItemString(PyList_GET_ITEM(tools.get(), i), "name")));
  return out;
}

const ToolNames& tool_names() {
  // Built under the GIL on first use; the GIL also guards the check.
  static const ToolNames* names = nullptr;
  if (!names) {
    auto* n = new ToolNames;
    for (const char* list : {"CHAT_TOOLS", "EDIT_TOOLS", "EXEC_TOOLS"})
      for (auto& name : list_names(list)) {
        std::string_view alias = tool_aliases_on() ? alias_of(name) : std::string_view();
        n->hint_candidates.push_back(alias.empty() ? name : std::string(alias));
      }
    for (const char* list : {"CHAT_TOOLS", "MEMORY_TOOLS", "EDIT_TOOLS", "EXEC_TOOLS", "ESCALATE_TOOLS"})
      for (auto& name : list_names(list)) n->known.insert(std::move(name));
    // Set last, so an exception while reading the lists leaves the pointer null and the next call
    // builds the names again.
    names = n;
  }
  return *names;
}

Ref unknown_tool(const ToolCall& c) {
  // Below the 0.6 cutoff closest_match returns an empty string, and the hint is left out.
  std::string best = closest_match(c.name, tool_names().hint_candidates);
  return error_record("unknown tool " + c.name + (best.empty() ? "" : " -- did you mean " + best + "?"));
}

// The tool a legacy name stands for.
std::string_view own_tool(std::string_view n) {
  // Lets the offered check accept a legacy name when the session offered the current one; c.name
  // itself stays unchanged for the branch lookup.
  if (n == "list_codeindex_unlisted") return "list_unresolved_calls";
  if (n == "external_calls") return "list_external_calls";
  return n;
}

bool is_known_tool(std::string_view n) {
  const auto& known = tool_names().known;
  return known.find(n) != known.end();
}

// A known tool the session did not offer answers with its own guard's refusal
// where that applies here, else with the not-offered record; null when it runs.
Ref not_offered(const ToolCall& c) {
  if (!c.has_session()) return {};
  Ref offered = attr_or_null(c.session, "tools");
  if (!offered || offered.get() == Py_None) return {};
  std::string_view own = own_tool(c.name);
  // An unknown name passes here so that dispatch can answer it with a spelling hint instead of a
  // refusal.
  if (own == "update_plan" || own == "check_last_execution" || !is_known_tool(own)) return {};
  Ref it(PyObject_GetIter(offered.get()));
  it.check();
  while (Ref t{PyIter_Next(it.get())}) {
    PyObject* n = PyDict_Check(t.get()) ? PyDict_GetItemString(t.get(), "name") : nullptr;
    // Offered entries may carry aliases, so their names go through canon_tool before the
    // comparison.
    if (n && PyUnicode_Check(n) && canon_tool(utf8_of(n)) == own) return {};
  }
  // PyIter_Next returns null both at the end and on an error; this check tells them apart.
  if (PyErr_Occurred()) throw PythonError();
  auto missing = [&](const char* field) { return !truthy(session_field(c, field).get()); };
  if (is_edit_tool(own) && missing("edit_config")) return error_record(kNoEditing);
  if (own == "shell" && missing("exec_config") && missing("on_fly_shell")) return error_record(kNoCommandExecution);
  if ((own == "execute_generated_testcase" || own == "execute_from") && missing("exec_config"))
    return error_record(kNoExecution);
  if (own == "upgrade_to_pro" && missing("_escalate_alias")) return error_record(kNoEscalation);
  if (own == "remember" || own == "recall" || own == "forget") {
    Ref root = attr_or_null(c.index, "source_root");
    if (!root || root.get() == Py_None) return error_record(kNoMemoryRoot);
  }
  return error_record("tool " + c.name + " isn't offered in this session");
}

struct Branch {
  std::string_view name;
  BranchFn run;
};

// Entries 1 to 12 of the chain, in order.
constexpr std::array<Branch, 13> kLeadBranches = {{
    {"upgrade_to_pro", upgrade_to_pro},
    {"set_selection", set_selection},
    {"read_reference", read_reference},
    {"update_plan", update_plan},
    {"in_flight_message", in_flight_message},
    {"list_files", list_files},
    {"list_dependencies", list_dependencies},
    {"list_unlisted_files", list_unlisted_files},
    {"list_unresolved_calls", list_unresolved_calls},
    {"list_codeindex_unlisted", list_unresolved_calls},
    {"sorvo_grep", sorvo_grep},
    {"shell", shell},
    {"execute_generated_testcase", execute_generated_testcase},
}};

}  // namespace

// Returns a new reference, or throws. The offered check comes first, so a refused tool reaches no
// branch; after it the first match wins: the fixed table, memory, query, run, then edit tools.
PyObject* dispatch(PyObject* index, PyObject* name, PyObject* tool_input, PyObject* session) {
  ToolCall c{index, str_of(name), tool_input, session ? session : Py_None};
  if (Ref refused = not_offered(c)) return refused.release();
  for (const auto& b : kLeadBranches)
    if (c.name == b.name) return b.run(c).release();
  if (c.name == "remember" || c.name == "recall" || c.name == "forget") return memory_tool(c).release();
  if (is_query_tool(c.name)) return query_tool(c).release();
  if (BranchFn run = run_branch(c.name)) return run(c).release();
  if (is_edit_tool(c.name)) {
    // Still needed after not_offered, which lets a call through when there is no session or tools
    // list, or when the tool was offered.
    if (!truthy(session_field(c, "edit_config").get())) return error_record(kNoEditing).release();
    if (BranchFn edit = edit_branch(c.name)) return edit(c).release();
    return error_record(c.name + " isn't available in this build").release();
  }
  return unknown_tool(c).release();
}

// Turns a failed call into an error record the model can read: a ValueError with the message "bad
// span" becomes "ValueError: bad span -- the tool call failed; ...". It returns null, with the
// error still set, just for exceptions outside Exception, such as KeyboardInterrupt, and those
// skip the trace, activity and progress calls.
PyObject* run_index_tool(PyObject* index, PyObject* name, PyObject* tool_input, PyObject* session) {
  if (!session) session = Py_None;
  Ref result;
  try {
    // Inside the try, so a failing conversion is reported like a failing branch.
    coerce_ints(tool_input);
    result = Ref(dispatch(index, name, tool_input, session));
  } catch (const PythonError&) {
  } catch (const std::exception& e) {
    // Native faults surface as the host error they stand for.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  if (!result) {
    // Covers a null result with no error set; PyErr_ExceptionMatches below needs a pending
    // exception. SystemError derives from Exception, so this case ends as a record too.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "tool branch returned no result");
    // Interrupts and exit requests are the host's, not the tool's.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    Ref type;
    std::string msg = py::take_error_message(&type);
    std::string kind = type ? utf8_of(Ref(PyObject_GetAttrString(type.get(), "__name__")).check()) : "Error";
    result = error_record(kind + ": " + msg + " -- the tool call failed; check the input shape and retry");
  }
  Ref empty = record();
  // Input that isn't a dict is replaced by the empty record for the activity call alone; trace and
  // progress get it as sent.
  PyObject* activity_input = PyDict_Check(tool_input) ? tool_input : empty.get();
  // These calls come after the result is settled, so error records are traced as well.
  quietly([&] { call_module("_trace_tool", {name, tool_input, result.get(), session}); });
  quietly([&] { call_module("_record_activity", {session, index, name, activity_input}); });
  quietly([&] { call_module("_note_progress", {session, tool_input}); });
  return result.release();
}

}  // namespace sorvo::colloquy::tools
