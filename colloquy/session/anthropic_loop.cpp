// One question against the Anthropic Messages API: rounds of compaction,
// interjections, the cache breakpoint, one streamed request, then the tool
// calls of the response, until an answer the commit-time check lets through.
#include "colloquy/session/history.h"
#include "colloquy/session/loop_help.h"
#include "colloquy/session/tool_batch.h"
#include "colloquy/session/turn_loops.h"

namespace sorvo::colloquy::session {

namespace {

// Goes out as a user message when a response stops on max_tokens without a tool_use block in it.
// The loop then sends another request, so an answer cut off at the limit is not returned as the
// final one.
constexpr const char* kContinue =
    "(your response hit the output limit before any tool call completed -- continue: keep the preamble short, and if "
    "you were writing a large file, split it into smaller edit_lines/create_file calls across turns instead of one "
    "big one)";

Ref ephemeral() {
  Ref t = text("ephemeral");
  return record_of({{"type", t.get()}});
}

// The API caches the request up to and including a block that carries cache_control, so the mark
// belongs on the last block whose text stays the same between requests.
Ref text_block(PyObject* s, bool marked) {
  Ref type = text("text");
  Ref b = record_of({{"type", type.get()}, {"text", s}});
  if (marked) fh::dict_set(b.get(), "cache_control", ephemeral().get());
  return b;
}

// The response through the scoped stream: entered, read to its final
// message, and closed whatever happens.
Ref final_message(PyObject* self) {
  // The request arguments are read from the session again for each request, so a model, tool list
  // or output limit changed between two rounds counts from the next one.
  Ref client = get(self, "client");
  Ref messages_api = check(PyObject_GetAttrString(client.get(), "messages"));
  Ref stream_fn = check(PyObject_GetAttrString(messages_api.get(), "stream"));
  Ref model = get(self, "model_id");
  Ref max_tokens = get(self, "max_output_tokens");
  Ref system = call_method(self, "_anthropic_system");
  Ref thinking = colloquy_attr("ANTHROPIC_THINKING");
  Ref effort = colloquy_attr("ANTHROPIC_EFFORT");
  Ref output_config = record_of({{"effort", effort.get()}});
  Ref tools = get(self, "tools");
  Ref history = get(self, "messages");
  Ref manager = call_kw(stream_fn.get(), {{"model", model.get()},
                                          {"max_tokens", max_tokens.get()},
                                          {"system", system.get()},
                                          {"thinking", thinking.get()},
                                          {"output_config", output_config.get()},
                                          {"tools", tools.get()},
                                          {"messages", history.get()}});
  // The client library sends the request when the manager is entered. If that fails there is no
  // open stream, so the error goes straight up without a call to __exit__, as in a with statement.
  Ref stream = call_method(manager.get(), "__enter__");
  // Called through the C API instead of call_method, because an exception thrown here would skip
  // the __exit__ call below and leave the stream open.
  PyObject* final = PyObject_CallMethod(stream.get(), "get_final_message", nullptr);
  if (!final) {
    PyObject *type, *value, *tb;
    // Fetching takes the error off the interpreter, so __exit__ can run without one pending.
    // Normalizing turns the value into a real exception instance, and the traceback is attached by
    // hand because a fetched one is held apart from it.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    Ref t(type), v(value), b(tb);
    // The returned object is checked for failure and nothing else: when the close succeeds, the
    // original error is raised again whatever __exit__ answered. The traceback may be null, hence
    // the None in its place.
    Ref r(PyObject_CallMethod(manager.get(), "__exit__", "OOO", t.get(), v.get(), b ? b.get() : Py_None));
    if (!r) throw PythonError();  // the close failed: that error wins, as in a with block
    // PyErr_Restore takes over the three references, so they are released here and not dropped a
    // second time by the Refs.
    PyErr_Restore(t.release(), v.release(), b.release());
    throw PythonError();
  }
  // Owned before the close, so that the message is freed if __exit__ raises.
  Ref result(final);
  Ref r = check(PyObject_CallMethod(manager.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  return result;
}

// The newline depends on the flag and not on whether the output is still empty, so an empty first
// text counts too: the texts "" and "a" give "\na". Blocks of other types are skipped and add no
// separator.
std::string joined_text(PyObject* content) {
  std::string out;
  bool first = true;
  fh::for_each_item(content, [&](PyObject* block) {
    Ref type = field(block, "type");
    if (!text_equals(type.get(), "text")) return;
    if (!first) out += "\n";
    first = false;
    out += text_of(field(block, "text").get());
  });
  return out;
}

// A shallow copy: top-level keys changed while a tool runs do not reach the response block, which
// goes into the history as the model sent it. Nested values are still shared with it.
Ref copy_of(PyObject* input) {
  if (PyDict_Check(input)) return check(PyDict_Copy(input));
  return Ref::borrow(input);
}

void append_message(PyObject* self, const char* role, PyObject* content) {
  Ref r = text(role);
  Ref m = record_of({{"role", r.get()}, {"content", content}});
  Ref history = get(self, "messages");
  append(history.get(), m);
}

}  // namespace

// Splits the system prompt so that its unchanging front can be cached on its own. With static text
// "AB" and prompt "ABCD" the blocks are "AB", marked, and "CD", unmarked, so a change in "CD"
// leaves the cached part valid.
Ref anthropic_system(PyObject* self) {
  Ref prompt = get(self, "system_prompt");
  Ref stat = get(self, "system_static");
  std::string p = text_of(prompt.get()), s = text_of(stat.get());
  Ref blocks = new_list();
  // The prompt must be strictly longer than the static text, since equal lengths would produce an
  // empty second block, which the API refuses. Sizes are UTF-8 bytes, and the cut falls between
  // characters because the static text is itself whole UTF-8.
  if (!s.empty() && p.size() > s.size() && p.compare(0, s.size(), s) == 0) {
    append(blocks.get(), text_block(stat.get(), true));
    Ref rest = text(p.substr(s.size()));
    append(blocks.get(), text_block(rest.get(), false));
  } else {
    // Reached when the static text is empty, equals the prompt or is not its beginning; the whole
    // prompt then becomes the cached prefix.
    append(blocks.get(), text_block(prompt.get(), true));
  }
  return blocks;
}

PyObject* run_anthropic_turns(PyObject* self) {
  return guarded([&]() -> PyObject* {
    for (;;) {
      // The order matters. Compaction and interjections both change the message list, so the
      // breakpoint is moved last, on the list that is about to be sent. An interjection joins
      // after compaction, so this round's cut cannot fold it away.
      call_method(self, "_compact_history");
      Ref interject = call_method(self, "_drain_interjections");
      if (interject.get() != Py_None) call_method(self, "_append_interjection", {interject.get()});
      call_method(self, "_move_cache_breakpoint");

      Ref final = final_message(self);
      Ref usage = fh::attr_or_none(final.get(), "usage");
      call_method(self, "_tally_usage", {usage.get()});
      Ref content = fh::attr_or_none(final.get(), "content");
      // The code below iterates the content and stores it in the history, so a response without
      // any is treated as an empty list.
      if (content.get() == Py_None) content = new_list();

      // The tool calls found here decide the branch, not the stop reason: a response that hit
      // max_tokens but holds a tool_use block still has its tools run.
      Ref uses = new_list();
      fh::for_each_item(content.get(), [&](PyObject* block) {
        if (text_equals(field(block, "type").get(), "tool_use")) append(uses.get(), block);
      });

      if (PyList_GET_SIZE(uses.get()) > 0) {
        Ref narration = text(joined_text(content.get()));
        call_method(self, "_record_narration", {narration.get()});
        // Stays parallel to uses: pair i holds the canonical name and input of tool call i. The
        // loop below relies on this, and on results having the same order.
        Ref pairs = new_list();
        Ref canon = colloquy_attr("_canon_tool");
        fh::for_each_item(uses.get(), [&](PyObject* block) {
          Ref name = call(canon.get(), {field(block, "name").get()});
          Ref input = copy_of(field(block, "input").get());
          Ref pair = check(PyTuple_Pack(2, name.get(), input.get()));
          append(pairs.get(), pair);
        });
        Ref results = run_tool_batch(self, pairs.get());
        Ref encode = colloquy_attr("_safe_json");
        Ref blocks = new_list();
        Ref type = text("tool_result");
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(uses.get()); ++i) {
          PyObject* block = PyList_GET_ITEM(uses.get(), i);
          PyObject* name = PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), i), 0);
          Ref encoded = call(encode.get(), {name, PyList_GET_ITEM(results.get(), i)});
          Ref id = field(block, "id");
          append(blocks.get(),
                 record_of({{"type", type.get()}, {"tool_use_id", id.get()}, {"content", encoded.get()}}));
        }
        // Both messages are added after the whole batch has finished. If a tool run throws, the
        // history holds no assistant turn with unanswered tool calls, which the API would reject
        // on the next request.
        append_message(self, "assistant", content.get());
        append_message(self, "user", blocks.get());
        continue;
      }

      // Stored before the checks below, so that a follow-up user message comes after the answer it
      // refers to.
      append_message(self, "assistant", content.get());
      if (text_equals(fh::attr_or_none(final.get(), "stop_reason").get(), "max_tokens")) {
        append_message(self, "user", text(kContinue).get());
        continue;
      }
      // None lets the answer out. Otherwise the text becomes the next user message and the model
      // gets another round.
      Ref recheck = call_method(self, "_commit_time_recheck");
      if (recheck.get() != Py_None) {
        append_message(self, "user", recheck.get());
        continue;
      }
      return text(joined_text(content.get())).release();
    }
  });
}

}  // namespace sorvo::colloquy::session
