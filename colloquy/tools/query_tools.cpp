// The index query tools, one CodeIndex method each, and the memory tools.
#include <cstring>
#include <string>
#include <vector>

#include "colloquy/tools/branches.h"

namespace sorvo::colloquy::tools {

namespace {

// How an argument is read when the caller leaves it out: fail, pass None, pass a default text,
// pass False, or pass 0.
enum class Arg { Required, OptionalNone, OptionalText, OptionalFalse, OffsetOrZero };

struct ArgSpec {
  const char* key;
  Arg kind;
  const char* fallback = nullptr;  // OptionalText's default
};

// One row maps a tool to a CodeIndex method. The args are passed by position, so their order must
// follow the method's parameters and not just its names.
struct QuerySpec {
  const char* tool;
  const char* method;
  std::vector<ArgSpec> args;
};

// The single list behind both is_query_tool and query_tool, so a new row makes a tool known and
// callable at once. Tool and method may differ: "external_calls" and "list_external_calls" are two
// tools on one method.
const std::vector<QuerySpec>& query_specs() {
  static const std::vector<QuerySpec> specs = {
      {"markup_list_files", "markup_list_files", {}},
      {"markup_find_anchor", "markup_find_anchor", {{"query", Arg::Required}}},
      {"markup_get_definition", "markup_get_definition", {{"name_or_id", Arg::Required}}},
      {"search_symbols", "search_symbols", {{"query", Arg::Required}}},
      {"skim_source", "skim_source", {{"name_or_id", Arg::Required}, {"offset", Arg::OffsetOrZero}}},
      {"read_source", "read_source",
       {{"name_or_id", Arg::Required}, {"start_line", Arg::OptionalNone}, {"end_line", Arg::OptionalNone}}},
      {"get_definition", "get_definition", {{"name_or_id", Arg::Required}}},
      {"profile", "profile", {{"name_or_id", Arg::Required}}},
      {"get_hierarchy", "get_hierarchy", {{"name_or_id", Arg::Required}}},
      {"list_external_calls", "list_external_calls", {{"name_or_id", Arg::OptionalNone}}},
      {"external_calls", "list_external_calls", {{"name_or_id", Arg::OptionalNone}}},
      {"get_callers", "get_callers", {{"name_or_id", Arg::Required}}},
      {"call_tree", "call_tree",
       {{"name_or_id", Arg::Required}, {"direction", Arg::OptionalText, "forward"},
        {"include_candidates", Arg::OptionalFalse}}},
      {"trace_path", "trace_path", {{"from_name_or_id", Arg::Required}, {"to_name_or_id", Arg::Required}}},
      {"forwardflow", "forwardflow", {{"name_or_id", Arg::Required}}},
      {"backflow", "backflow", {{"name_or_id", Arg::Required}}},
  };
  return specs;
}

Ref read_arg(const ToolCall& c, const ArgSpec& a) {
  switch (a.kind) {
    case Arg::Required: return required(c, a.key);
    case Arg::OptionalNone: return optional(c, a.key);
    case Arg::OptionalText: return optional(c, a.key, text(a.fallback).get());
    case Arg::OptionalFalse: return optional(c, a.key, Py_False);
    case Arg::OffsetOrZero: {
      Ref v = optional(c, a.key);
      // Any falsy offset, None included, becomes the integer 0, so the index method gets a number
      // when the caller gives nothing.
      if (truthy(v.get())) return v;
      Ref zero(PyLong_FromLong(0));
      zero.check();
      return zero;
    }
  }
  return Ref::borrow(Py_None);
}

Ref call_index(PyObject* index, const char* method, const std::vector<Ref>& args) {
  Ref fn(PyObject_GetAttrString(index, method));
  fn.check();
  std::vector<PyObject*> borrowed;
  // These pointers own nothing; the Refs in args keep the objects alive until the call returns.
  for (const auto& a : args) borrowed.push_back(a.get());
  return call_args(fn.get(), borrowed);
}

// Adds the returned lines of a source slice to the session's running count.
void count_lines_read(const ToolCall& c, PyObject* result) {
  // Without a session there is nowhere to keep the count, and a result without both line numbers,
  // such as an error record, adds nothing.
  if (!c.has_session() || !PyDict_Check(result)) return;
  PyObject* start = PyDict_GetItemString(result, "start_line");
  PyObject* end = PyDict_GetItemString(result, "end_line");
  if (!start || !end) return;
  long long n = PyLong_AsLongLong(end) - PyLong_AsLongLong(start) + 1;
  // One check covers both conversions, since a failed one leaves the Python error set.
  if (PyErr_Occurred()) throw PythonError();
  Ref so_far = session_field(c, "source_lines_read");
  long long before = so_far.get() == Py_None ? 0 : PyLong_AsLongLong(so_far.get());
  if (PyErr_Occurred()) throw PythonError();
  // An empty or reversed span adds 0, so the running count never shrinks: start 5 and end 4 give
  // 0.
  Ref total(PyLong_FromLongLong(before + (n > 0 ? n : 0)));
  set_session_field(c, "source_lines_read", total.get());
}

// The values the last recorded run passed to the target, per parameter.
void add_real_values(const ToolCall& c, PyObject* r) {
  if (!PyDict_Check(r)) return;
  PyObject* feeds = PyDict_GetItemString(r, "feeds");
  // Without "feeds" there is nothing to explain, so the recorded run is not even loaded.
  if (!feeds || feeds == Py_None) return;
  Ref root = attr_or_null(c.index, "source_root");
  if (!root || root.get() == Py_None) return;
  Ref run = call_in("runprobe", "load_execution_ir", {text_form(root.get()).get()});
  if (!truthy(run.get())) return;
  PyObject* target = PyDict_GetItemString(r, "target");
  Ref target_id(PyObject_GetItem(target ? target : Py_None, text("id").get()));
  target_id.check();
  PyObject* execution = PyDict_Check(run.get()) ? PyDict_GetItemString(run.get(), "execution") : nullptr;
  if (!execution || !PyDict_Check(execution)) return;
  Ref values = record();
  PyObject *k, *lst;
  Py_ssize_t pos = 0;
  // The keys are not used; each list is scanned for calls whose callee equals the target id, so
  // values from several callers land in the same per-parameter lists.
  while (PyDict_Next(execution, &pos, &k, &lst)) {
    if (!PyList_Check(lst)) continue;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lst); ++i) {
      PyObject* entry = PyList_GET_ITEM(lst, i);
      if (!PyDict_Check(entry)) continue;
      PyObject* callee = PyDict_GetItemString(entry, "callee");
      int same = callee ? PyObject_RichCompareBool(callee, target_id.get(), Py_EQ) : 0;
      if (same < 0) throw PythonError();
      if (!same) continue;
      PyObject* examples = PyDict_GetItemString(entry, "examples");
      if (!examples || examples == Py_None) continue;
      Ref eit(PyObject_GetIter(examples));
      eit.check();
      while (Ref ex{PyIter_Next(eit.get())}) {
        PyObject* args = PyDict_Check(ex.get()) ? PyDict_GetItemString(ex.get(), "args") : nullptr;
        if (!args || !PyDict_Check(args)) continue;
        PyObject *name, *val;
        Py_ssize_t apos = 0;
        while (PyDict_Next(args, &apos, &name, &val)) {
          PyObject* seen = PyDict_GetItem(values.get(), name);
          if (!seen) {
            Ref fresh(PyList_New(0));
            fresh.check();
            if (PyDict_SetItem(values.get(), name, fresh.get()) < 0) throw PythonError();
            // The dict took its own reference in the line above, so this pointer stays valid after
            // fresh goes out of scope.
            seen = fresh.get();
          }
          // Repeats are dropped by equality, so 1 and 1.0 count as one value. A list search is
          // used, which also works for unhashable values such as dicts, and it keeps the order of
          // first sight.
          int has = PySequence_Contains(seen, val);
          if (has < 0) throw PythonError();
          if (!has && PyList_Append(seen, val) < 0) throw PythonError();
        }
      }
      // The loop above also ends when the iterator fails, so the error flag must be checked before
      // moving on.
      if (PyErr_Occurred()) throw PythonError();
    }
  }
  if (!PyDict_GET_SIZE(values.get())) return;
  PyObject *name, *vals;
  pos = 0;
  while (PyDict_Next(values.get(), &pos, &name, &vals)) {
    // Cut after repeats are removed: 3, 3, 7, 1, 9, 4, 8 is stored as 3, 7, 1, 9, 4, 8 and shown
    // as 3, 7, 1, 9, 4.
    Ref first5(PyList_GetSlice(vals, 0, 5));
    first5.check();
    // Replacing the value of an existing key is allowed during PyDict_Next; adding or removing
    // keys is not. The old list may be freed here, so vals must not be used after this line.
    if (PyDict_SetItem(values.get(), name, first5.get()) < 0) throw PythonError();
  }
  put(r, "real_values", values.get());
}

}  // namespace

bool is_query_tool(std::string_view name) {
  for (const auto& s : query_specs())
    if (name == s.tool) return true;
  return false;
}

Ref query_tool(const ToolCall& c) {
  for (const auto& s : query_specs()) {
    if (c.name != s.tool) continue;
    std::vector<Ref> args;
    // All arguments are read before the method is looked up, so a missing required one fails
    // without touching the index.
    for (const auto& a : s.args) args.push_back(read_arg(c, a));
    Ref result = call_index(c.index, s.method, args);
    // The extras are chosen by tool name, not method name, and run after the index call because
    // they work on its result.
    if (c.name == "read_source") count_lines_read(c, result.get());
    if (c.name == "backflow") add_real_values(c, result.get());
    return result;
  }
  // Reached for a name that is_query_tool would reject; it raises a KeyError that carries the
  // name.
  PyErr_Format(PyExc_KeyError, "%s", c.name.c_str());
  throw PythonError();
}

Ref memory_tool(const ToolCall& c) {
  Ref root = attr_or_null(c.index, "source_root");
  // The memory functions are keyed by the project root, so without one the answer is an error
  // record and the name is not read.
  if (!root || root.get() == Py_None) return error_record(kNoMemoryRoot);
  Ref name = required(c, "name");
  if (c.name == "remember") {
    // Named Refs keep the default texts alive across the three optional() calls below.
    Ref empty = text(""), finding = text("finding");
    Ref description = optional(c, "description", empty.get());
    Ref body = optional(c, "body", empty.get());
    Ref type = optional(c, "type", finding.get());
    return call_in("keepsake", "remember", {root.get(), name.get(), description.get(), body.get(), type.get()});
  }
  // Any name other than "remember" and "recall" ends in forget, so the caller must route nothing
  // but the memory tools here.
  return call_in("keepsake", c.name == "recall" ? "recall" : "forget", {root.get(), name.get()});
}

}  // namespace sorvo::colloquy::tools
