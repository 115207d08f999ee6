// Live activity: one status line per labelled tool call, with the symbols it
// reads or edits, kept as the session's newest twelve events.
#include <functional>
#include <string>
#include <vector>

#include "colloquy/support/activity_text.h"
#include "colloquy/support/py_helpers.h"
#include "common/nb_support.h"
#include "common/text.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;
using cq::Ref;

namespace {

constexpr size_t kKeptEvents = 12;
constexpr Py_ssize_t kIdsPerValue = 5;
// Limits the command alone; the "running: " in front of it comes on top.
constexpr size_t kShellLabelChars = 70;

// The tool input as the label functions read it; a non-record reads empty.
struct Input {
  // Borrowed, and null when the input is not a dict. An Input must not outlive the dict it reads.
  PyObject* d;
  PyObject* get(const char* k) const { return cq::dict_item(d, k); }
  // Present and neither null, empty nor zero (nor false).
  bool has_value(const char* k) const {
    PyObject* v = get(k);
    return v && v != Py_None && cq::truthy(v);
  }
  // Present and neither null nor empty: a zero or false still counts.
  bool given(const char* k) const {
    PyObject* v = get(k);
    if (!v || v == Py_None) return false;
    // Length is asked of these types alone, because PyObject_Length raises an error for a number.
    // Other values count as given just by being there.
    if (PyUnicode_Check(v) || PyList_Check(v) || PyTuple_Check(v) || PyDict_Check(v) || PyAnySet_Check(v))
      return PyObject_Length(v) > 0;
    return true;
  }
  // The fallback applies when the key is missing; a value that is present, even None, is turned
  // into text instead.
  std::string T(const char* k, const char* absent = "") const {
    PyObject* v = get(k);
    return v ? cq::str_of(v) : std::string(absent);
  }
  // For arguments that hold symbol ids: "src/a.py::Door.tint" appears in the label with its file
  // name and components rather than its full path.
  std::string B(const char* k) const { return cq::readable_id(cq::text_or_empty(get(k))); }
};

// A query may be one text or a list of them: ["Door", "Window"] reads "Door, Window".
std::string query_text(PyObject* q) {
  if (q && PyList_Check(q)) {
    std::string out;
    // Turning an item into text can run Python code, so the list is held by its own reference and
    // its size is read again on each pass.
    Ref items = Ref::borrow(q);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      if (i) out += ", ";
      out += cq::str_of(PyList_GET_ITEM(items.get(), i));
    }
    return out;
  }
  return cq::text_or_empty(q);
}

using LabelFn = std::function<std::string(const Input&)>;

// Gives the fixed labels the std::string result that LabelFn expects.
std::string fixed_text(const char* t) { return t; }

// The wording of the status line, by tool name. A tool without an entry here produces no event, so
// a new tool has to be added here first, and also to read_tools or is_edit_tool if its targets
// should be shown. The table is built once and kept, which lets find_entry hand out pointers into
// it.
const std::vector<std::pair<const char*, LabelFn>>& labels() {
  static const std::vector<std::pair<const char*, LabelFn>> table = {
      {"get_definition", [](const Input& in) { return "what is " + in.B("name_or_id") + "?"; }},
      {"profile", [](const Input& in) { return "diving into " + in.B("name_or_id") + " a little..."; }},
      {"get_hierarchy", [](const Input& in) { return "I know what " + in.B("name_or_id") + " looks like..."; }},
      {"list_external_calls",
       [](const Input& in) {
         // The symbol is optional for this tool: given() picks the wording for one symbol or for
         // the whole repo.
         return in.given("name_or_id") ? "checking library calls in " + in.B("name_or_id") + "..."
                                           : std::string("checking library calls across the repo...");
       }},
      {"external_calls", [](const Input& in) { return "checking library calls in " + in.B("name_or_id") + "..."; }},
      {"get_callers", [](const Input& in) { return "checking callflow for " + in.B("name_or_id") + "..."; }},
      {"call_tree",
       [](const Input& in) {
         return "checking " + in.T("direction", "forward") + " calls from " + in.B("name_or_id") + "...";
       }},
      {"skim_source", [](const Input& in) { return "skimming through " + in.B("name_or_id") + "..."; }},
      {"read_source", [](const Input& in) { return "what's in " + in.B("name_or_id") + "?"; }},
      {"backflow", [](const Input& in) { return "tracing " + in.B("name_or_id") + "..."; }},
      {"forwardflow", [](const Input& in) { return "tracing " + in.B("name_or_id") + "..."; }},
      {"trace_path",
       [](const Input& in) {
         return "connecting " + in.B("from_name_or_id") + " to " + in.B("to_name_or_id") + "...";
       }},
      {"edit_lines", [](const Input& in) { return "editing " + in.T("path") + "..."; }},
      {"create_file", [](const Input& in) { return "creating " + in.T("path") + "..."; }},
      {"rollback_edit", [](const Input&) { return fixed_text("rolling back the last edit..."); }},
      {"search_symbols", [](const Input& in) { return "where is " + query_text(in.get("query")) + "?"; }},
      {"sorvo_grep", [](const Input& in) { return "sorvoing " + in.T("pattern") + "..."; }},
      {"shell",
       [](const Input& in) {
         return "running: " + std::string(sorvo::text::cp_prefix(in.T("command"), kShellLabelChars));
       }},
      {"execute_generated_testcase", [](const Input&) { return fixed_text("writing a quick testcase..."); }},
      {"list_files", [](const Input&) { return fixed_text("checking what's here..."); }},
      {"list_dependencies",
       [](const Input& in) {
         return in.given("name_or_id") ? "checking dependencies for " + in.B("name_or_id") + "..."
                                           : std::string("checking dependencies...");
       }},
      {"list_unlisted_files", [](const Input&) { return fixed_text("checking unindexed files..."); }},
      {"list_unresolved_calls",
       [](const Input& in) {
         return in.given("name_or_id") ? "checking unresolved calls in " + in.B("name_or_id") + "..."
                                           : std::string("checking unresolved call sites across the repo...");
       }},
      {"list_codeindex_unlisted", [](const Input&) { return fixed_text("checking unresolved call sites..."); }},
      {"execute_from", [](const Input& in) { return "running " + in.T("path", "the program") + " with the tracer..."; }},
      {"check_last_execution", [](const Input&) { return fixed_text("checking the last run's recorded values..."); }},
      {"markup_list_files", [](const Input&) { return fixed_text("looking up what I can work with..."); }},
      {"markup_find_anchor", [](const Input& in) { return "pinning down " + in.T("query") + "..."; }},
      {"markup_get_definition", [](const Input& in) { return "what is " + in.B("name_or_id") + "?"; }},
      {"read_reference", [](const Input&) { return fixed_text("checking notes, one moment..."); }},
      {"remember", [](const Input&) { return fixed_text("meditating..."); }},
      {"recall", [](const Input&) { return fixed_text("meditating..."); }},
      {"forget", [](const Input&) { return fixed_text("meditating..."); }},
  };
  return table;
}

// Names the arguments that hold symbols for the tools that read code. trace_path has two, one for
// each end of the path. A labelled tool that is neither here nor an edit tool gets an event
// without kind or targets.
const std::vector<std::pair<const char*, std::vector<const char*>>>& read_tools() {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> table = {
      {"get_definition", {"name_or_id"}}, {"profile", {"name_or_id"}},       {"get_hierarchy", {"name_or_id"}},
      {"list_external_calls", {"name_or_id"}}, {"list_dependencies", {"name_or_id"}}, {"get_callers", {"name_or_id"}},
      {"call_tree", {"name_or_id"}},      {"skim_source", {"name_or_id"}},   {"read_source", {"name_or_id"}},
      {"backflow", {"name_or_id"}},       {"forwardflow", {"name_or_id"}},
      {"trace_path", {"from_name_or_id", "to_name_or_id"}},
  };
  return table;
}

// bind publishes the same two names as _ACTIVITY_EDIT_TOOLS, so both places must change together.
bool is_edit_tool(std::string_view name) { return name == "edit_lines" || name == "create_file"; }

// Returns a pointer into the table or null. The table must outlive the result, as the two static
// ones do. A linear scan keeps the table's order free for publishing.
template <class Table>
auto find_entry(const Table& t, std::string_view name) -> decltype(&t[0]) {
  for (const auto& e : t)
    if (name == e.first) return &e;
  return nullptr;
}

// release() gives up the reference and steal takes it over, so the count stays balanced.
nb::str label_str(const std::string& s) { return nb::steal<nb::str>(cq::new_str(s).release()); }

// Up to five ids per raw value, first-found order, no repeats. A failing
// lookup finds nothing: the status line must not depend on it.
nb::list resolve_targets(nb::handle index, nb::handle raws) {
  nb::list out;
  // Shared by all raw values, so two arguments that resolve to the same symbol, such as both ends
  // of a path, give one target.
  nb::object seen = nb::steal(PySet_New(nullptr));
  for (nb::handle raw : raws) {
    try {
      // The value is turned into text first, so a numeric id can be looked up like a name.
      nb::object ids = index.attr("_resolve")(nb::steal(PyObject_Str(raw.ptr())));
      Py_ssize_t taken = 0;
      for (nb::handle id : ids) {
        // Counts ids looked at, not ids kept: a repeat uses up one of the five places, and a value
        // that resolves to seven ids has its last two ignored.
        if (taken++ >= kIdsPerValue) break;
        int has = PySet_Contains(seen.ptr(), id.ptr());
        // An id that cannot be hashed ends the work on this raw value; the targets already found
        // stay in the list.
        if (has < 0) throw nb::python_error();
        if (has) continue;
        PySet_Add(seen.ptr(), id.ptr());
        out.append(id);
      }
    } catch (const nb::python_error&) {
    } catch (const sorvo::PythonError&) {
      // A caught nb::python_error has already taken the error out of the interpreter. PythonError
      // leaves it set, so it must be cleared before the next Python call.
      PyErr_Clear();
    }
  }
  return out;
}

// Builds the event for one call: label, kind and targets, plus path and line for an edit that
// names a path. None means there is nothing to show, because the name is not text or has no label.
nb::object activity_event(nb::handle index, nb::handle name, nb::handle tool_input) {
  if (!PyUnicode_Check(name.ptr())) return nb::none();
  std::string tool = cq::utf8_of(name.ptr());
  auto* label = find_entry(labels(), tool);
  if (!label) return nb::none();
  Input in{PyDict_Check(tool_input.ptr()) ? tool_input.ptr() : nullptr};
  nb::dict ev;
  ev["label"] = label_str(label->second(in));
  if (auto* reads = find_entry(read_tools(), tool)) {
    nb::list raws;
    for (const char* arg : reads->second)
      if (in.has_value(arg)) raws.append(nb::borrow(in.get(arg)));
    ev["kind"] = "read";
    // Arguments that were missing or empty have been left out, so a call without a usable symbol
    // gets an empty target list.
    ev["targets"] = resolve_targets(index, raws);
    return ev;
  }
  if (!is_edit_tool(tool)) {
    // Tools such as shell or list_files still appear in the status line; they just point at no
    // symbol.
    ev["kind"] = nb::none();
    ev["targets"] = nb::list();
    return ev;
  }
  ev["kind"] = "edit";
  // Without a path there is nothing to resolve, and the event carries neither "path" nor "line".
  if (!in.given("path")) {
    ev["targets"] = nb::list();
    return ev;
  }
  // With a start line the lookup text is "path:line", for example "src/a.py:12", which points at a
  // place in the file. A missing or zero line looks up the path alone.
  nb::object raw = in.has_value("start_line") ? nb::object(label_str(in.T("path") + ":" + in.T("start_line")))
                                              : nb::borrow(in.get("path"));
  nb::list raws;
  raws.append(raw);
  ev["targets"] = resolve_targets(index, raws);
  // The event keeps the path as it was passed, not the combined lookup text.
  ev["path"] = nb::borrow(in.get("path"));
  PyObject* line = in.get("start_line");
  ev["line"] = line ? nb::borrow(line) : nb::none();
  return ev;
}

// Adds one event to the session's live list. The early returns leave the session as it was, so a
// tool without a label does not use up a number.
void record_activity(nb::handle session, nb::handle index, nb::handle name, nb::handle tool_input) {
  if (session.is_none()) return;
  cq::quietly([&] {
    nb::object ev = activity_event(index, name, tool_input);
    if (ev.is_none()) return;
    nb::object live = session.attr("live_activity");
    // Checked before the sequence number is read or stored, so a session without a list to append
    // to does not advance it.
    if (!PyList_Check(live.ptr())) return;
    Ref prev = cq::attr_or_null(session.ptr(), "_activity_seq");
    // A missing or None counter starts at 0, which gives the first event number 1.
    nb::object seq = prev && prev.get() != Py_None ? nb::borrow(prev.get()) : nb::int_(0);
    seq = nb::steal(PyNumber_Add(seq.ptr(), nb::int_(1).ptr()));
    if (!seq.is_valid()) throw nb::python_error();
    // Stored before the event is appended, so a failure further down leaves a gap in the numbers
    // rather than using one twice.
    session.attr("_activity_seq") = seq;
    nb::dict entry;
    entry["seq"] = seq;
    // Copies the event's fields behind the number, so whatever activity_event puts in reaches the
    // host without a change here.
    for (auto [k, v] : nb::cast<nb::dict>(ev)) entry[k] = v;
    if (PyList_Append(live.ptr(), entry.ptr()) < 0) throw nb::python_error();
    // The oldest events go from the front: with 13 in the list, the slice from 0 to 1 is deleted.
    // The numbers keep rising, so a reader can tell new events from old ones although the length
    // stays at twelve.
    Py_ssize_t n = PyList_GET_SIZE(live.ptr());
    // The same list object keeps only the newest events: the host reads it unlocked.
    if (n > static_cast<Py_ssize_t>(kKeptEvents) &&
        PyList_SetSlice(live.ptr(), 0, n - static_cast<Py_ssize_t>(kKeptEvents), nullptr) < 0)
      throw nb::python_error();
  });
}

// Publishes the tables and helpers to Python. The Python dicts are copies made at this point;
// activity_event goes on reading the C++ tables, so changing a published dict does not change the
// events.
void bind(nb::module_& m) {
  nb::dict fns;
  for (const auto& [name, fn] : labels()) {
    // A copy of its own for the Python function, which captures it by value. A structured binding
    // such as fn cannot portably be captured directly.
    LabelFn f = fn;
    fns[name] = nb::cpp_function(
        [f](nb::handle tool_input) {
          // Makes the same dict check as activity_event, so a label called from Python treats
          // other input as empty too.
          return label_str(f(Input{PyDict_Check(tool_input.ptr()) ? tool_input.ptr() : nullptr}));
        },
        nb::arg("tool_input").none(), nb::name((std::string("_label_") + name).c_str()));
  }
  m.attr("_ACTIVITY_LABELS") = fns;
  nb::dict reads;
  for (const auto& [name, args] : read_tools()) {
    nb::list l;
    for (const char* a : args) l.append(nb::str(a));
    // Stored as a tuple, so the argument names of an entry cannot be altered in place.
    reads[name] = nb::tuple(l);
  }
  m.attr("_ACTIVITY_READ_TOOLS") = reads;
  m.attr("_ACTIVITY_EDIT_TOOLS") = nb::frozenset(nb::make_tuple("edit_lines", "create_file"));
  m.def("_activity_query_text", [](nb::handle q) { return label_str(query_text(q.ptr())); }, nb::arg("query").none());
  // Accepts None, which text_or_empty reads as empty text.
  m.def("_readable_id", [](nb::handle raw) { return label_str(cq::readable_id(cq::text_or_empty(raw.ptr()))); },
        nb::arg("raw").none());
  m.def("_resolve_targets", &resolve_targets, nb::arg("index").none(), nb::arg("raws"));
  m.def("_activity_event", &activity_event, nb::arg("index").none(), nb::arg("name").none(),
        nb::arg("tool_input").none());
  m.def("_record_activity", &record_activity, nb::arg("session").none(), nb::arg("index").none(),
        nb::arg("name").none(), nb::arg("tool_input").none());
}

}  // namespace

SORVO_BINDER("colloquy", 185, bind);
