// upgrade_to_pro, set_selection, read_reference, update_plan, in_flight_message.
#include <string>

#include "colloquy/tools/branches.h"
#include "colloquy/support/aliasing.h"
#include "colloquy/tools/catalogue.h"
#include "common/text.h"

namespace sorvo::colloquy::tools {

namespace {

// Handles the tools that act on the conversation rather than on project code. Arguments are
// coerced leniently: lists are cut to a maximum, and unusable entries are skipped or reported
// instead of failing the call. Accepted values are gathered in fresh lists and stored on the
// session only once the loop is over, so an error halfway leaves the earlier state in place.
// Escalation refuses to work without a session, whereas selection and plan then just return their
// result. The reference lookup uses no session at all.
constexpr Py_ssize_t kSelectionMax = 30;
constexpr Py_ssize_t kPlanMax = 40;

// The argument, or an empty list when it is missing or false.
Ref list_or_empty(const ToolCall& c, const char* key) {
  // None, "", 0 and {} all give a new empty list. A true value of another type passes through
  // unchanged, so callers must still check what they got.
  Ref v = optional(c, key);
  if (!truthy(v.get())) {
    Ref empty(PyList_New(0));
    empty.check();
    return empty;
  }
  return v;
}

// The slice clamps at the end: 5 entries with n = 30 give 5. A value that can't be sliced, such as
// a number, raises.
Ref head(PyObject* seq, Py_ssize_t n) {
  Ref r(PySequence_GetSlice(seq, 0, n));
  r.check();
  return r;
}

// The match is exact, so "Done" or " done" is not a status.
bool is_plan_status(PyObject* v) {
  if (!PyUnicode_Check(v)) return false;
  std::string s = utf8_of(v);
  return s == "pending" || s == "in_progress" || s == "done";
}

}  // namespace

Ref upgrade_to_pro(const ToolCall& c) {
  if (!c.has_session()) return error_record("no session -- escalation unavailable here");
  Ref v = optional(c, "reason");
  // A false reason is replaced before conversion, since None would otherwise turn into the text
  // "None".
  std::string reason = truthy(v.get()) ? std::string(text::strip(utf8_of(text_form(v.get()).get()))) : "";
  Ref r = text(reason);
  return call_method(c.session, "escalate", {r.get()});
}

Ref set_selection(const ToolCall& c) {
  Ref names = list_or_empty(c, "names");
  if (PyUnicode_Check(names.get())) {
    // One text is one name, not a sequence of letters.
    Ref one(PyList_New(1));
    one.check();
    // PyList_SET_ITEM takes over a reference, and names still holds its own until it is reassigned
    // below, so one more is needed.
    Py_INCREF(names.get());
    PyList_SET_ITEM(one.get(), 0, names.get());
    names = one;
  }
  Ref kept = head(names.get(), kSelectionMax);
  Ref selected(PyList_New(0)), unresolved(PyList_New(0));
  selected.check();
  unresolved.check();
  Ref it(PyObject_GetIter(kept.get()));
  it.check();
  // The loop ends on a null entry, which means either the end or an error. The PyErr_Occurred test
  // after it tells the two apart.
  while (Ref entry{PyIter_Next(it.get())}) {
    Ref ids = call_method(c.index, "_resolve", {text_form(entry.get()).get()});
    bool take = false;
    // Only a single match counts. No match or several would make the selection a guess, so the
    // name is reported instead.
    if (PyList_Check(ids.get()) && PyList_GET_SIZE(ids.get()) == 1) {
      PyObject* id = PyList_GET_ITEM(ids.get(), 0);
      // One id is stored once, however many names lead to it.
      int seen = PySequence_Contains(selected.get(), id);
      if (seen < 0) throw PythonError();
      if (!seen) {
        if (PyList_Append(selected.get(), id) < 0) throw PythonError();
        take = true;
      }
    }
    // The entry goes back as it was sent, not in its text form, so the model can recognise its own
    // input.
    if (!take && PyList_Append(unresolved.get(), entry.get()) < 0) throw PythonError();
  }
  if (PyErr_Occurred()) throw PythonError();
  // This replaces the earlier selection even when nothing resolved, in which case the stored list
  // is empty.
  if (c.has_session()) set_session_field(c, "pending_selection", selected.get());
  Ref out = record();
  put(out.get(), "selected", selected.get());
  if (PyList_GET_SIZE(unresolved.get())) {
    put(out.get(), "unresolved", unresolved.get());
    put(out.get(), "note", "unresolved names were skipped (no single match); the rest are now selected for the user");
  }
  return out;
}

Ref read_reference(const ToolCall& c) {
  Ref empty = text("");
  Ref raw = text_form(optional(c, "topic", empty.get()).get());
  // " Foo " is looked up as "foo". The comparison below is exact, so a catalogue name has to be
  // lower case to be found.
  Ref stripped = call_method(raw.get(), "strip");
  Ref topic = call_method(stripped.get(), "lower");
  std::string want = utf8_of(topic.get());
  for (const auto& t : reference_topics()) {
    if (t.name != want) continue;
    Ref out = record();
    put(out.get(), "topic", topic.get());
    put(out.get(), "text", alias_text(t.text));
    return out;
  }
  // The repr puts quotes round the topic, so an empty one still shows up in the message.
  Ref quoted(PyObject_Repr(topic.get()));
  quoted.check();
  Ref out = error_record("no such reference topic " + utf8_of(quoted.get()));
  Ref available(PyList_New(0));
  available.check();
  for (const auto& t : reference_topics())
    if (PyList_Append(available.get(), text(t.name).get()) < 0) throw PythonError();
  // Sorting keeps the reply independent of the catalogue's order.
  if (PyList_Sort(available.get()) < 0) throw PythonError();
  put(out.get(), "available", available.get());
  return out;
}

Ref update_plan(const ToolCall& c) {
  // Missing or empty steps count as an empty list, which clears the plan and is not an error.
  Ref steps = list_or_empty(c, "steps");
  if (!PyList_Check(steps.get()))
    // A text or record here would be read as characters or keys: refuse it
    // rather than replacing the plan with fragments.
    return error_record("steps must be a list of {step, status} records -- the plan is unchanged");
  // The cut comes before the filtering, so skipped entries use up places: 45 entries with 2 blank
  // ones among the first 40 leave 38 steps.
  Ref kept = head(steps.get(), kPlanMax);
  Ref plan(PyList_New(0));
  plan.check();
  Py_ssize_t done = 0;
  Ref empty = text(""), pending = text("pending");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kept.get()); ++i) {
    PyObject* entry = PyList_GET_ITEM(kept.get(), i);
    if (!PyDict_Check(entry)) continue;
    PyObject* step_v = PyDict_GetItemString(entry, "step");
    Ref step_text = text_form(step_v ? step_v : empty.get());
    Ref step = call_method(step_text.get(), "strip");
    if (!PyUnicode_GET_LENGTH(step.get())) continue;
    PyObject* status = PyDict_GetItemString(entry, "status");
    // A missing or unknown status falls back to pending, so a misspelt one never counts as done.
    Ref st = status && is_plan_status(status) ? Ref::borrow(status) : pending;
    if (utf8_of(st.get()) == "done") ++done;
    Ref item = record();
    put(item.get(), "step", step.get());
    put(item.get(), "status", st.get());
    if (PyList_Append(plan.get(), item.get()) < 0) throw PythonError();
  }
  if (c.has_session()) set_session_field(c, "plan", plan.get());
  Ref out = record();
  put(out.get(), "plan", plan.get());
  // The total is the number of steps kept, not sent: 4 sent, 1 blank and 1 done reads "1/3 done".
  put(out.get(), "note",
      std::to_string(done) + "/" + std::to_string(PyList_GET_SIZE(plan.get())) +
          " done -- checklist updated and shown to the user live");
  return out;
}

Ref in_flight_message(const ToolCall& c) {
  // The text is trimmed first, so a message of spaces is refused as empty.
  std::string message = stripped_text(c, "message");
  if (message.empty()) return error_record("empty message -- nothing shown");
  if (c.has_session()) call_method(c.session, "_record_narration", {text(message).get()});
  Ref out = record();
  put(out.get(), "note", "shown to the user");
  return out;
}

}  // namespace sorvo::colloquy::tools
