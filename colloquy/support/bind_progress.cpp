// Self-reported progress: the required `progress` argument on every offered
// tool, and the session's bar, which only rises within a question.
#include <cmath>

#include "colloquy/support/py_helpers.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;
using cq::Ref;

namespace {

constexpr const char* kProgressDescription =
    "REQUIRED on every call: how far through the user's request you are, 0-100. Your own estimate of work DONE vs "
    "work LEFT -- not confidence, not elapsed time, not how sure you are of the answer. 0 = just started; 50 = about "
    "half the work remains; 100 = this call is the last thing you needed. It only goes UP within a turn -- if the job "
    "turns out bigger than you thought, slow the climb (55 -> 58), never go back down. Hold below 100 while any work "
    "remains; a user watching the bar sit full while you keep working reads it as a hang.";

// A record's value under key when present and not empty, else a new empty one.
nb::object value_or(nb::handle record, const char* key, nb::object empty) {
  // Falsy counts as missing, so a schema whose "required" is None or [] is handled like one
  // without the key.
  PyObject* v = cq::dict_item(record.ptr(), key);
  if (v && cq::truthy(v)) return nb::borrow(v);
  return empty;
}

// Shallow copies: the shared tool lists and their argument schemas stay as
// authored; only `properties` and `required` are new containers.
nb::list with_progress_field(nb::handle tools, nb::handle field) {
  nb::list out;
  for (nb::handle tool : tools) {
    if (!PyDict_Check(tool.ptr())) throw sorvo::TypeError("a tool schema must be a dict");
    nb::object schema = value_or(tool, "input_schema", nb::dict());
    nb::object props_in = value_or(schema, "properties", nb::dict());
    // A tool that already declares progress is passed on as the same object, so applying this
    // function twice adds nothing and keeps the tool's own description.
    if (PySequence_Contains(props_in.ptr(), nb::str("progress").ptr()) == 1) {
      out.append(tool);
      continue;
    }
    nb::dict props = nb::steal<nb::dict>(PyDict_New());
    if (PyDict_Update(props.ptr(), props_in.ptr()) < 0) throw nb::python_error();
    // Every tool gets the same field dict, the one published as PROGRESS_FIELD, so an in-place
    // change to it would show in all of them.
    props["progress"] = field;
    // The value is copied into a new list before the append, so the authored list does not grow.
    // ["path"] becomes ["path", "progress"], and a name already listed is not added twice.
    nb::list required(value_or(schema, "required", nb::list()));
    if (PySequence_Contains(required.ptr(), nb::str("progress").ptr()) != 1) required.append("progress");
    nb::dict new_schema = nb::steal<nb::dict>(PyDict_Copy(schema.ptr()));
    new_schema["properties"] = props;
    new_schema["required"] = required;
    // The new schema goes into a copy of the tool, which carries over the name, description and
    // other keys; the caller's dict keeps its old schema.
    nb::dict new_tool = nb::steal<nb::dict>(PyDict_Copy(tool.ptr()));
    new_tool["input_schema"] = new_schema;
    out.append(new_tool);
  }
  return out;
}

// Accepts a reported value only if it is a number from 0 to 100, and otherwise leaves the session
// untouched. A bad report is ignored without an error, since the tool call itself should go on.
void note_progress(nb::handle session, nb::handle tool_input) {
  if (session.is_none()) return;
  cq::quietly([&] {
    PyObject* v = cq::dict_item(tool_input.ptr(), "progress");
    // bool is a subclass of int, so without this test True would be read as 1 percent.
    if (!v || PyBool_Check(v)) return;
    double value;
    if (PyLong_Check(v)) {
      int overflow = 0;
      long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
      // An int too large for long long is certainly outside 0 to 100, so it is dropped here before
      // the conversion to double.
      if (overflow) return;
      value = static_cast<double>(n);
    } else if (PyFloat_Check(v)) {
      value = PyFloat_AS_DOUBLE(v);
    } else {
      return;
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is rejected.
    // Out-of-range values are dropped, not clamped: 150 leaves the bar where it was.
    if (!(value >= 0 && value <= 100)) return;  // NaN fails too
    long current = 0;
    Ref cur = cq::attr_or_null(session.ptr(), "progress");
    // A progress attribute that is missing or not a plain int counts as 0, so the first valid
    // report sets the bar.
    if (cur && PyLong_Check(cur.get()) && !PyBool_Check(cur.get())) current = PyLong_AsLong(cur.get());
    // The fraction is cut off before the comparison, so 99.9 shows as 99 and not as a full bar.
    // With the bar at 55, a report of 58.7 moves it to 58 and a report of 40 leaves it at 55.
    long next = std::max(current, static_cast<long>(std::trunc(value)));
    session.attr("progress") = next;
  });
}

void bind(nb::module_& m) {
  nb::dict field;
  field["type"] = "integer";
  field["description"] = kProgressDescription;
  m.attr("PROGRESS_FIELD") = field;
  // The lambda holds its own reference to field, so rebinding PROGRESS_FIELD on the module does
  // not change what gets added to the tools.
  m.def(
      "_with_progress_field", [field](nb::handle tools) { return with_progress_field(tools, field); },
      nb::arg("tools"));
  m.def("_note_progress", &note_progress, nb::arg("session").none(), nb::arg("tool_input").none());
}

}  // namespace

SORVO_BINDER("colloquy", 190, bind);
