// Usage tally, narration bubbles and transcript lines: what a turn shows the
// host. Usage of either provider's shape adds what it carries.
#include "colloquy/session/history.h"
#include "colloquy/session/json_parse.h"
#include "colloquy/session/loop_help.h"
#include "colloquy/session/turn_loops.h"

namespace sorvo::colloquy::session {

namespace {

// The first non-zero count among the fields, else 0.
long long first_count(PyObject* o, std::initializer_list<const char*> names) {
  // The order of the names is a preference, and a zero counts as absent. With input_tokens 0 and
  // prompt_tokens 120 the result is 120, and a reply carrying both names is counted once, not
  // summed.
  for (const char* n : names) {
    long long v = count_of(field(o, n).get());
    if (v) return v;
  }
  return 0;
}

// A present, non-empty detail record (None otherwise).
Ref details(PyObject* usage, const char* name) {
  Ref d = field(usage, name);
  if (d.get() == Py_None || !fh::truthy(d.get())) return fh::none();
  return d;
}

void add(PyObject* tally, const char* key, long long n) {
  Ref cur = Ref::borrow(fh::dict_get(tally, key));
  Ref sum = new_int(count_of(cur.get()) + n);
  fh::dict_set(tally, key, sum.get());
}

}  // namespace

// Adds one reply's counts to the session's running totals, whichever provider's field names they
// use. A null usage is read as None.
void tally_usage(PyObject* self, PyObject* usage) {
  Ref tally = get(self, "usage");
  // Without a dict to add to, nothing is counted, and turn_output_tokens stays as it was too.
  if (!PyDict_Check(tally.get())) return;
  PyObject* u = usage ? usage : Py_None;
  Ref prompt_details = details(u, "prompt_tokens_details");
  long long input = first_count(u, {"input_tokens", "prompt_tokens"});
  long long output = first_count(u, {"output_tokens", "completion_tokens"});
  long long read = first_count(u, {"cache_read_input_tokens", "prompt_cache_hit_tokens"});
  // The nested count is consulted when the top-level ones give zero, so cached tokens reported in
  // both places are not added twice.
  if (!read) read = first_count(prompt_details.get(), {"cached_tokens"});
  long long write = first_count(u, {"cache_creation_input_tokens"});
  if (!write) write = first_count(prompt_details.get(), {"cache_write_tokens"});

  add(tally.get(), "input_tokens", input);
  // Output goes into two counters: the session tally here and the turn's own attribute on the next
  // line.
  add(tally.get(), "output_tokens", output);
  set(self, "turn_output_tokens", new_int(int_field(self, "turn_output_tokens") + output));
  add(tally.get(), "cache_read_tokens", read);
  add(tally.get(), "cache_write_tokens", write);

  Ref detail = details(u, "completion_tokens_details");
  // The detail record has a different name in each API shape; the second is tried when the first
  // is missing or empty.
  if (detail.get() == Py_None) detail = details(u, "output_tokens_details");
  if (detail.get() == Py_None) return;
  // Reasoning tokens are kept as a separate figure and are not taken out of output_tokens.
  add(tally.get(), "reasoning_tokens", first_count(detail.get(), {"reasoning_tokens", "thinking_tokens"}));
}

// Null, None and blank text return before the sequence number moves, so numbers are spent on real
// bubbles.
void narrate(PyObject* self, PyObject* text_obj) {
  if (!text_obj || text_obj == Py_None) return;
  Ref s = PyUnicode_Check(text_obj) ? Ref::borrow(text_obj) : check(PyObject_Str(text_obj));
  Ref body = check(PyObject_CallMethod(s.get(), "strip", nullptr));
  if (PyUnicode_GET_LENGTH(body.get()) == 0) return;
  Ref html = call_colloquy("md_to_html", {body.get()});
  Ref index = get(self, "index");
  // Links are added to the finished HTML, so this has to follow the Markdown conversion.
  html = call_method(index.get(), "linkify", {html.get()});
  long long seq = int_field(self, "_narration_seq") + 1;
  Ref n = new_int(seq);
  set(self, "_narration_seq", n);
  Ref bubble = record_of({{"seq", n.get()}, {"html", html.get()}});
  Ref live = get(self, "live_narration");
  append(live.get(), bubble);
}

// The entry point for Python callers: guarded stands between the C++ exceptions of narrate and the
// plain pointer result.
PyObject* record_narration(PyObject* session, PyObject* text_obj) {
  return guarded([&]() -> PyObject* {
    narrate(session, text_obj);
    return none_result();
  });
}

// One line such as ">> read_source Door.tint" for a tool call. An update_plan call gives "", and a
// missing or non-text name shows as "?".
Ref transcript_tool_line(PyObject*, PyObject* call) {
  Ref name_obj = field(call, "name");
  std::string name = is_text(name_obj.get()) ? utf8_of(name_obj.get()) : std::string();
  if (name.empty()) name = "?";
  if (name == "update_plan") return text("");
  Ref raw = field(call, "arguments");
  Ref args_text = raw;
  // Missing or empty arguments are read as an empty object, so such a call shows its name alone.
  if (raw.get() == Py_None || (is_text(raw.get()) && PyUnicode_GET_LENGTH(raw.get()) == 0)) args_text = text("{}");
  Ref args = parse_json_or_empty(args_text.get());
  std::string line = ">> " + name;
  if (args && PyDict_Check(args.get())) {
    // The keys are in order of preference and the first one with a truthy value ends the search:
    // with both "query" and "path" present, the query is shown.
    for (const char* key : {"name_or_id", "query", "path", "from_name_or_id", "names"}) {
      PyObject* v = fh::dict_get(args.get(), key);
      if (v && fh::truthy(v)) {
        line += " " + str_of(v);
        break;
      }
    }
  }
  return text(line);
}

}  // namespace sorvo::colloquy::session
