// The old part of a conversation as plain text for the summariser, in either
// wire format, and the one tool-less request that summarises it.
#include <vector>

#include "colloquy/session/history.h"
#include "colloquy/session/loop_help.h"

namespace sorvo::colloquy::session {

namespace {

// The marker is joined in after the cap has been applied, so a shortened transcript is longer than
// SUMMARY_INPUT_MAX_CHARS by the length of this text.
constexpr const char* kOmitted = "\n\n...[middle of the transcript omitted -- too long for one summary request]...\n\n";

// Builds a new string at each step and drops the previous one. The parts are borrowed, so
// temporaries such as text("x").get() must live until the call returns, which they do when written
// inside the call's own expression. An empty list gives "".
Ref concat(std::initializer_list<PyObject*> parts) {
  Ref out = text("");
  for (PyObject* p : parts) out = check(PyUnicode_Concat(out.get(), p));
  return out;
}

// Calls Python's own str.strip, so Unicode whitespace is removed along with blanks and line
// breaks.
Ref strip(PyObject* s) { return check(PyObject_CallMethod(s, "strip", nullptr)); }
bool blank(PyObject* s) { return PyUnicode_GET_LENGTH(strip(s).get()) == 0; }

// A text value or None as text ("" for None), other values by str().
Ref as_text(PyObject* o) {
  if (!o || o == Py_None) return text("");
  if (PyUnicode_Check(o)) return Ref::borrow(o);
  return check(PyObject_Str(o));
}

// Limits one tool result: text is used as it is, other values as JSON. The note about the cut
// comes on top of the limit: with a limit of 100, a 130-character result becomes its first 100
// characters and " ...[30 more chars]".
Ref clip(PyObject* value) {
  Ref s = PyUnicode_Check(value) ? Ref::borrow(value) : json_text(value);
  Py_ssize_t n = PyUnicode_GET_LENGTH(s.get());
  long long keep = count_of(colloquy_attr("SUMMARY_RESULT_CHARS").get());
  if (n <= keep) return s;
  Ref head = check(PyUnicode_Substring(s.get(), 0, keep));
  Ref tail = check(PyUnicode_FromFormat(" ...[%zd more chars]", n - static_cast<Py_ssize_t>(keep)));
  return concat({head.get(), tail.get()});
}

// Just the opening words are compared, so whatever follows them in the bracket does not matter.
bool is_note(PyObject* s) { return starts_with(s, "[CONVERSATION SUMMARY") || starts_with(s, "[CONTEXT DROPPED"); }

// Collects one transcript entry per piece of text, call or result. Messages must be fed in
// conversation order, because a result is labelled from the calls rendered before it.
struct Renderer {
  // Call id to tool name. A tool result carries the id alone, so the name has to be remembered
  // from the call.
  Ref names = new_dict();
  Ref entries = new_list();

  void add(std::initializer_list<PyObject*> parts) { append(entries.get(), concat(parts)); }
  void add(const char* label, PyObject* rest) { add({text(label).get(), rest}); }

  void name_call(PyObject* id, PyObject* name) {
    if (is_text(id)) fh::dict_set(names.get(), id, as_text(name).get());
  }
  // An id that was not seen, or is not text, gives an empty name, and the result is still listed
  // as "TOOL RESULT : ...".
  Ref name_of(PyObject* id) {
    PyObject* n = is_text(id) ? fh::dict_get(names.get(), id) : nullptr;
    return n ? Ref::borrow(n) : text("");
  }
  void model_text(PyObject* s) {
    if (is_text(s) && !blank(s)) add("SORVO: ", strip(s).get());
  }
  void tool_call(PyObject* name, PyObject* args) {
    add({text("TOOL CALL ").get(), as_text(name).get(), text("(").get(), args, text(")").get()});
  }
  // A null content becomes None and goes through clip as JSON, so the call's result keeps its
  // entry.
  void tool_result(PyObject* id, PyObject* content) {
    Ref c = clip(content ? content : Py_None);
    add({text("TOOL RESULT ").get(), name_of(id).get(), text(": ").get(), c.get()});
  }
  // A note left by an earlier compaction arrives as a user message. It gets its own label so the
  // summariser does not take it for something the user said.
  void user_text(PyObject* s) {
    Ref t = as_text(s);
    if (is_note(t.get())) add("PREVIOUS SUMMARY (covers even earlier work):\n", t.get());
    else add("USER: ", t.get());
  }

  // Reads both wire formats in one pass: content as plain text or as a list of blocks, then a
  // separate tool_calls list. Text therefore comes before the calls of that list.
  void assistant(PyObject* m) {
    Ref content = field(m, "content");
    if (is_text(content.get())) model_text(content.get());
    else if (PyList_Check(content.get()))
      fh::for_each_item(content.get(), [&](PyObject* block) {
        Ref type = field(block, "type");
        if (text_equals(type.get(), "text")) {
          model_text(as_text(field(block, "text").get()).get());
        } else if (text_equals(type.get(), "tool_use")) {
          Ref name = field(block, "name");
          name_call(field(block, "id").get(), name.get());
          // Here the input is a structured value and must be turned into JSON. The arguments in
          // tool_calls below are already JSON text, so they go through as_text and are not quoted
          // a second time.
          tool_call(name.get(), json_text(field(block, "input").get()).get());
        }
      });
    Ref calls = field(m, "tool_calls");
    if (calls.get() == Py_None || !PyList_Check(calls.get())) return;
    fh::for_each_item(calls.get(), [&](PyObject* c) {
      Ref fn = field(c, "function");
      // An empty record stands in for a missing function, so the lookups below have something to
      // read and the call is still listed.
      if (fn.get() == Py_None) fn = new_dict();
      Ref name = field(fn.get(), "name");
      name_call(field(c, "id").get(), name.get());
      Ref args = field(fn.get(), "arguments");
      tool_call(name.get(), as_text(args.get()).get());
    });
  }

  // User messages can also carry tool results as blocks, which is why results are handled here as
  // well as under the "tool" role.
  void user(PyObject* m) {
    Ref content = field(m, "content");
    if (is_text(content.get())) return user_text(content.get());
    if (content.get() == Py_None || !PyList_Check(content.get())) return;
    fh::for_each_item(content.get(), [&](PyObject* el) {
      if (!PyDict_Check(el)) return;
      PyObject* type = fh::dict_get(el, "type");
      if (text_equals(type, "tool_result")) tool_result(fh::dict_get(el, "tool_use_id"), fh::dict_get(el, "content"));
      else if (text_equals(type, "text")) user_text(fh::dict_get(el, "text"));
    });
  }
};

}  // namespace

// Entries that are not dicts and messages with other roles, such as system, are left out.
Ref render_for_summary(PyObject*, PyObject* msgs) {
  Renderer r;
  fh::for_each_item(msgs, [&](PyObject* m) {
    if (!PyDict_Check(m)) return;
    PyObject* role = fh::dict_get(m, "role");
    if (text_equals(role, "assistant")) r.assistant(m);
    else if (text_equals(role, "tool")) r.tool_result(fh::dict_get(m, "tool_call_id"), fh::dict_get(m, "content"));
    else if (text_equals(role, "user")) r.user(m);
  });
  Ref sep = text("\n\n");
  Ref joined = check(PyUnicode_Join(sep.get(), r.entries.get()));
  Py_ssize_t n = PyUnicode_GET_LENGTH(joined.get());
  auto cap = static_cast<Py_ssize_t>(count_of(colloquy_attr("SUMMARY_INPUT_MAX_CHARS").get()));
  if (n <= cap) return joined;
  // One third goes to the start and the rest to the end, which favours recent work. Taking the
  // tail as the remainder makes the two add up to the cap: 100 splits into 33 and 67.
  Py_ssize_t head = cap / 3, tail = cap - head;
  Ref a = check(PyUnicode_Substring(joined.get(), 0, head));
  Ref b = check(PyUnicode_Substring(joined.get(), n - tail, n));
  return concat({a.get(), text(kOmitted).get(), b.get()});
}

// Returns the stripped summary, or "" when the reply holds no text, so a caller has to be ready
// for an empty one.
Ref summarize(PyObject* self, PyObject* transcript, PyObject* users) {
  Ref prompt = concat({colloquy_attr("COMPACTION_PROMPT").get(), as_text(users).get(),
                       text("\n\nTHE EARLIER CONVERSATION:\n\n").get(), as_text(transcript).get()});
  Ref role = text("user");
  Ref request = new_list();
  // A single user message has the same shape in both APIs, so it is built once, before the
  // provider is chosen.
  append(request.get(), record_of({{"role", role.get()}, {"content", prompt.get()}}));
  Ref client = get(self, "client");
  Ref model = get(self, "model_id");
  Ref cap = colloquy_attr("SUMMARY_MAX_TOKENS");
  if (text_equals(get(self, "provider").get(), "openai")) {
    Ref chat = check(PyObject_GetAttrString(client.get(), "chat"));
    Ref create = check(PyObject_GetAttrString(check(PyObject_GetAttrString(chat.get(), "completions")).get(), "create"));
    // The same cap is sent under one of two parameter names, depending on the session's flag.
    const char* cap_key = flag(self, "_openai_native") ? "max_completion_tokens" : "max_tokens";
    Ref reply = call_kw(create.get(), {{"model", model.get()}, {"messages", request.get()}, {cap_key, cap.get()}});
    Ref usage = fh::attr_or_none(reply.get(), "usage");
    // Counted before the reply is examined, so a request that brings back no summary still shows
    // in the usage.
    if (usage.get() != Py_None) call_method(self, "_tally_usage", {usage.get()});
    Ref choices = fh::attr_or_none(reply.get(), "choices");
    // An empty list has no item 0 and would raise below; it counts as an empty summary instead.
    if (choices.get() == Py_None || !fh::truthy(choices.get())) return text("");
    Ref message = fh::attr_or_none(check(PySequence_GetItem(choices.get(), 0)).get(), "message");
    Ref summary = strip(as_text(fh::attr_or_none(message.get(), "content").get()).get());
    if (PyUnicode_GET_LENGTH(summary.get()) > 0) return summary;
    // Content that is blank after stripping falls back to the reasoning text, for models that put
    // their answer there.
    return strip(as_text(fh::attr_or_none(message.get(), "reasoning_content").get()).get());
  }
  Ref messages_api = check(PyObject_GetAttrString(client.get(), "messages"));
  Ref create = check(PyObject_GetAttrString(messages_api.get(), "create"));
  Ref effort = colloquy_attr("ANTHROPIC_EFFORT");
  Ref output_config = record_of({{"effort", effort.get()}});
  Ref reply = call_kw(create.get(), {{"model", model.get()},
                                     {"max_tokens", cap.get()},
                                     {"thinking", colloquy_attr("ANTHROPIC_THINKING").get()},
                                     {"output_config", output_config.get()},
                                     {"messages", request.get()}});
  call_method(self, "_tally_usage", {fh::attr_or_none(reply.get(), "usage").get()});
  Ref parts = new_list();
  Ref content = fh::attr_or_none(reply.get(), "content");
  if (content.get() != Py_None)
    fh::for_each_item(content.get(), [&](PyObject* block) {
      // Thinking blocks and other types are skipped. The text blocks are joined without a
      // separator, since they are pieces of one answer.
      if (text_equals(field(block, "type").get(), "text")) append(parts.get(), as_text(field(block, "text").get()));
    });
  Ref joined = check(PyUnicode_Join(text("").get(), parts.get()));
  return strip(joined.get());
}

}  // namespace sorvo::colloquy::session
