// One question against an OpenAI-compatible chat-completions endpoint: each
// round streams one request, publishing reasoning and an output estimate as
// it arrives, assembles the tool calls from their deltas, runs them and
// answers each with its own tool message.
#include <map>

#include "colloquy/session/history.h"
#include "colloquy/session/json_parse.h"
#include "colloquy/session/loop_help.h"
#include "colloquy/session/tool_batch.h"
#include "colloquy/session/turn_loops.h"

namespace sorvo::colloquy::session {

namespace {

// Sent as a user message after a reply that ended with finish reason "length", so the next round
// picks up where the text stopped.
constexpr const char* kContinue =
    "(your response hit the output limit -- continue: keep the preamble short, and if you were writing a large file, "
    "split it into smaller edit_lines/create_file calls across turns instead of one big one)";

// One tool call put together from its deltas. The id and name replace what was there, while the
// argument text arrives in fragments and is appended.
struct StreamedCall {
  Ref id = fh::none();
  Ref name = fh::none();
  std::string arguments;
};

struct StreamedTurn {
  std::string content;
  std::string reasoning;
  std::map<long long, StreamedCall> calls;  // by delta index, ascending
  Ref finish = fh::none();
};

bool non_empty_text(PyObject* o) { return is_text(o) && PyUnicode_GET_LENGTH(o) > 0; }

// Built anew for each request, so a model swapped by escalation or a history changed by compaction
// takes effect in the next round.
Ref request_kwargs(PyObject* self) {
  Ref kw = new_dict();
  fh::dict_set(kw.get(), "model", get(self, "model_id").get());
  fh::dict_set(kw.get(), "messages", get(self, "messages").get());
  bool native = flag(self, "_openai_native");
  Ref cap = get(self, "max_output_tokens");
  // A cap of None or 0 sends no limit at all. The key differs because OpenAI's own endpoint is
  // given the newer parameter name.
  if (cap.get() != Py_None && fh::truthy(cap.get()))
    fh::dict_set(kw.get(), native ? "max_completion_tokens" : "max_tokens", cap.get());
  if (native && starts_with(get(self, "model_id").get(), "gpt-5.6"))
    fh::dict_set(kw.get(), "reasoning_effort", text("none").get());
  Ref effort = get(self, "_deepseek_effort");
  if (non_empty_text(effort.get())) fh::dict_set(kw.get(), "reasoning_effort", effort.get());
  fh::dict_set(kw.get(), "tools", get(self, "tools_openai").get());
  fh::dict_set(kw.get(), "tool_choice", text("auto").get());
  fh::dict_set(kw.get(), "stream", Py_True);
  // Asks for token counts in the stream, which otherwise carries none; read_chunk picks them up.
  Ref options = record_of({{"include_usage", Py_True}});
  fh::dict_set(kw.get(), "stream_options", options.get());
  return kw;
}

// Adds one chunk to the turn. The host sees progress through latest_reasoning and
// turn_live_estimate, which are updated while the stream is still running.
void read_chunk(PyObject* self, PyObject* chunk, StreamedTurn& turn, Ref& usage, size_t& live) {
  Ref u = fh::attr_or_none(chunk, "usage");
  // Read before the test on choices, because the chunk that carries the usage has an empty choices
  // list and would be skipped. A later usage replaces an earlier one.
  if (u.get() != Py_None) usage = u;
  Ref choices = fh::attr_or_none(chunk, "choices");
  if (choices.get() == Py_None || !fh::truthy(choices.get())) return;
  Ref choice = check(PySequence_GetItem(choices.get(), 0));
  Ref finish = fh::attr_or_none(choice.get(), "finish_reason");
  if (finish.get() != Py_None && fh::truthy(finish.get())) turn.finish = finish;
  Ref delta = fh::attr_or_none(choice.get(), "delta");
  Ref reasoning = fh::attr_or_none(delta.get(), "reasoning_content");
  if (non_empty_text(reasoning.get())) {
    turn.reasoning += utf8_of(reasoning.get());
    set(self, "latest_reasoning", text(turn.reasoning));
    // live counts characters, not UTF-8 bytes, over reasoning and content together. A fifth of it
    // is published as the estimate: 12 characters give 2.
    live += static_cast<size_t>(PyUnicode_GET_LENGTH(reasoning.get()));
  }
  Ref content = fh::attr_or_none(delta.get(), "content");
  if (non_empty_text(content.get())) {
    turn.content += utf8_of(content.get());
    live += static_cast<size_t>(PyUnicode_GET_LENGTH(content.get()));
  }
  set(self, "turn_live_estimate", new_int(static_cast<long long>(live / 5)));
  Ref deltas = fh::attr_or_none(delta.get(), "tool_calls");
  if (deltas.get() == Py_None) return;
  fh::for_each_item(deltas.get(), [&](PyObject* d) {
    // Deltas of parallel calls can be interleaved, so the index picks the call, and its first
    // delta creates the entry. A missing index counts as 0.
    StreamedCall& call = turn.calls[count_of(fh::attr_or_none(d, "index").get())];
    Ref id = fh::attr_or_none(d, "id");
    if (non_empty_text(id.get())) call.id = id;
    Ref fn = fh::attr_or_none(d, "function");
    if (fn.get() == Py_None) return;
    Ref name = fh::attr_or_none(fn.get(), "name");
    if (non_empty_text(name.get())) call.name = name;
    Ref args = fh::attr_or_none(fn.get(), "arguments");
    if (non_empty_text(args.get())) call.arguments += utf8_of(args.get());
  });
}

// One request, read to its end; the stream is closed even when reading fails.
StreamedTurn stream_turn(PyObject* self) {
  Ref client = get(self, "client");
  Ref chat = check(PyObject_GetAttrString(client.get(), "chat"));
  Ref completions = check(PyObject_GetAttrString(chat.get(), "completions"));
  Ref create = check(PyObject_GetAttrString(completions.get(), "create"));
  Ref kw = request_kwargs(self);
  Ref no_args = check(PyTuple_New(0));
  Ref stream = check(PyObject_Call(create.get(), no_args.get(), kw.get()));
  StreamedTurn turn;
  Ref usage;
  size_t live = 0;
  try {
    fh::for_each_item(stream.get(), [&](PyObject* chunk) { read_chunk(self, chunk, turn, usage, live); });
  } catch (const PythonError&) {
    // The error is set aside so that close can run without one pending, then restored before the
    // rethrow. The caller thus sees the read failure and not a problem from close.
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    if (Ref close = fh::attr_if_any(stream.get(), "close")) {
      Ref r(PyObject_CallNoArgs(close.get()));
      if (!r) PyErr_Clear();
    }
    PyErr_Restore(t, v, tb);
    throw;
  }
  // Tallied once, after the stream has ended, and skipped if no chunk carried usage. The live
  // estimate then returns to 0, as it only stands in while the reply is arriving.
  if (usage) call_method(self, "_tally_usage", {usage.get()});
  set(self, "turn_live_estimate", new_int(0));
  return turn;
}

Ref call_record(const StreamedCall& c) {
  Ref args = text(c.arguments);
  return record_of({{"id", c.id.get()}, {"name", c.name.get()}, {"arguments", args.get()}});
}

Ref assistant_message(PyObject* self, const StreamedTurn& turn) {
  Ref role = text("assistant");
  Ref content = text(turn.content);
  Ref m = record_of({{"role", role.get()}, {"content", content.get()}});
  // Reasoning goes back into the history only for models with the deepseek flag; for others it is
  // left out of the message.
  if (flag(self, "_deepseek") && !turn.reasoning.empty())
    fh::dict_set(m.get(), "reasoning_content", text(turn.reasoning).get());
  return m;
}

void append_user(PyObject* self, PyObject* content) {
  Ref role = text("user");
  Ref m = record_of({{"role", role.get()}, {"content", content}});
  append(get(self, "messages").get(), m);
}

}  // namespace

// Repeats rounds until a reply has no usable tool call, was not cut off and passes the commit-time
// check. That reply is already in messages when its text is returned.
PyObject* run_openai_turns(PyObject* self) {
  return guarded([&]() -> PyObject* {
    bool live_transcript = fh::truthy(colloquy_attr("LIVE_TRANSCRIPT").get());
    for (;;) {
      // Compaction comes before the interjection, so a message the user has just typed is added to
      // the compacted history and reaches the next request in full.
      call_method(self, "_compact_history");
      Ref interject = call_method(self, "_drain_interjections");
      if (interject.get() != Py_None) call_method(self, "_append_interjection", {interject.get()});

      StreamedTurn turn = stream_turn(self);
      Ref reasoning = text(turn.reasoning);
      Ref stripped = check(PyObject_CallMethod(reasoning.get(), "strip", nullptr));
      if (live_transcript) {
        set(self, "latest_reasoning", text(""));
        if (PyUnicode_GET_LENGTH(stripped.get()) > 0) append_text_field(self, "transcript", utf8_of(stripped.get()) + "\n");
      }

      // Points into turn.calls, which stays unchanged for the rest of the round. The map's order
      // makes the calls run by ascending index.
      std::vector<const StreamedCall*> usable;
      // A reply cut off at the limit may end in the middle of its arguments, so none of its calls
      // are run. Calls without an id or a name are left out too, as they could not be answered or
      // dispatched.
      if (!text_equals(turn.finish.get(), "length"))
        for (const auto& [idx, c] : turn.calls)
          if (non_empty_text(c.id.get()) && non_empty_text(c.name.get())) usable.push_back(&c);

      Ref message = assistant_message(self, turn);
      Ref history = get(self, "messages");
      if (!usable.empty()) {
        call_method(self, "_record_narration", {text(turn.content).get()});
        Ref calls = new_list(), executed = new_list(), pairs = new_list();
        Ref function_type = text("function");
        Ref canon = colloquy_attr("_canon_tool");
        for (const StreamedCall* c : usable) {
          // The history keeps the name and arguments exactly as the model wrote them; only the
          // pair that is executed gets the canonical name and the parsed input.
          Ref args = text(c->arguments);
          Ref fn = record_of({{"name", c->name.get()}, {"arguments", args.get()}});
          append(calls.get(), record_of({{"id", c->id.get()}, {"type", function_type.get()}, {"function", fn.get()}}));
          append(executed.get(), call_record(*c));
          Ref name = call(canon.get(), {c->name.get()});
          // Missing arguments are read as {}, and text that does not parse also ends up as an
          // empty dict, so each usable call still yields a pair and gets an answer.
          Ref input = parse_json_or_empty(text(c->arguments.empty() ? std::string("{}") : c->arguments).get());
          if (!input) input = new_dict();
          append(pairs.get(), check(PyTuple_Pack(2, name.get(), input.get())));
        }
        fh::dict_set(message.get(), "tool_calls", calls.get());
        // The batch must return a list with one result per pair in the same order, since the loop
        // below matches them by position with unchecked access.
        Ref results = run_tool_batch(self, pairs.get());
        Ref encode = colloquy_attr("_safe_json");
        Ref tool_role = text("tool");
        Ref replies = new_list();
        for (size_t i = 0; i < usable.size(); ++i) {
          auto at = static_cast<Py_ssize_t>(i);
          PyObject* name = PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), at), 0);
          Ref encoded = call(encode.get(), {name, PyList_GET_ITEM(results.get(), at)});
          append(replies.get(), record_of({{"role", tool_role.get()},
                                           {"tool_call_id", usable[i]->id.get()},
                                           {"content", encoded.get()}}));
        }
        if (live_transcript) {
          std::string lines;
          fh::for_each_item(executed.get(), [&](PyObject* c) {
            Ref line = call_method(self, "_transcript_tool_line", {c});
            std::string l = text_of(line.get());
            if (!l.empty()) lines += l + "\n";
          });
          append_text_field(self, "transcript", lines + "\n");
        }
        // The message is added only after the tools have run, directly followed by its replies.
        // The endpoint expects each tool call to be answered, so an error during the batch leaves
        // no unanswered call in the history.
        append(history.get(), message);
        fh::for_each_item(replies.get(), [&](PyObject* r) { append(history.get(), r); });
        // The nudge goes after the last reply, because a user message between the calls and their
        // answers would break the pairing.
        Ref nudge = call_method(self, "_plan_nudge_message", {executed.get()});
        if (nudge.get() != Py_None) append(history.get(), nudge);
        continue;
      }

      append(history.get(), message);
      if (text_equals(turn.finish.get(), "length")) {
        append_user(self, text(kContinue).get());
        continue;
      }
      // A returned text is sent as a user message and opens another round, so the question cannot
      // end until this check gives None.
      Ref recheck = call_method(self, "_commit_time_recheck");
      if (recheck.get() != Py_None) {
        append_user(self, recheck.get());
        continue;
      }
      // If the model wrote no content, its trimmed reasoning is the answer: content "" with
      // reasoning " done " returns "done".
      if (!turn.content.empty()) return text(turn.content).release();
      return stripped.release();
    }
  });
}

}  // namespace sorvo::colloquy::session
