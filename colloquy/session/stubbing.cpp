// In-place upkeep of the history: old tool results blanked to named stubs
// down to the low-water mark (every result keeps its place and call id, so
// calls stay paired), and the prompt-cache marker moved to the newest user
// message.
#include <vector>

#include "colloquy/session/history.h"
#include "colloquy/session/json_parse.h"
#include "colloquy/session/loop_help.h"

namespace sorvo::colloquy::session {

namespace {

// Filled by call_labels and read by stub, so a blanked result can still say which call produced
// it. The helper that picks the key argument is looked up once per pass, not once per call.
struct Labels {
  Ref by_id = new_dict();  // call id -> (name, key argument)
  Ref key_arg = colloquy_attr("_key_arg");

  void put(PyObject* id, PyObject* name, PyObject* input) {
    // A call without a text id cannot be matched to a result, so it is left out.
    if (!is_text(id)) return;
    Ref n = (name && name != Py_None && fh::truthy(name)) ? Ref::borrow(name) : text("?");
    Ref key = call(key_arg.get(), {input ? input : Py_None});
    Ref pair = check(PyTuple_Pack(2, n.get(), key.get()));
    fh::dict_set(by_id.get(), id, pair.get());
  }

  // For a call named "read" with key "a.cpp" the stub is the mark followed by "read(a.cpp) result
  // dropped ...". An empty key drops the parentheses, and an unknown id gives just "tool". The
  // mark must come first, because is_stub looks for it there.
  Ref stub(PyObject* id) const {
    std::string name, key;
    PyObject* pair = is_text(id) ? fh::dict_get(by_id.get(), id) : nullptr;
    if (pair) {
      name = str_of(PyTuple_GET_ITEM(pair, 0));
      key = str_of(PyTuple_GET_ITEM(pair, 1));
    } else {
      name = "tool";
    }
    std::string head = !key.empty() ? name + "(" + key + ")" : (!name.empty() ? name : "tool");
    Ref mark = colloquy_attr("_STUB_MARK");
    return text(text_of(mark.get()) + " " + head + " result dropped to save context -- re-call if you still need it");
  }
};

// Collects calls in both history shapes: tool_use blocks inside an assistant's content, and
// tool_calls entries whose arguments are JSON text. It covers the whole history, and
// stub_old_results runs it before changing a message.
Labels call_labels(PyObject* msgs) {
  Labels labels;
  fh::for_each_item(msgs, [&](PyObject* m) {
    if (!PyDict_Check(m) || !text_equals(fh::dict_get(m, "role"), "assistant")) return;
    PyObject* content = fh::dict_get(m, "content");
    if (content && PyList_Check(content))
      fh::for_each_item(content, [&](PyObject* block) {
        if (!text_equals(field(block, "type").get(), "tool_use")) return;
        labels.put(field(block, "id").get(), field(block, "name").get(), field(block, "input").get());
      });
    PyObject* calls = fh::dict_get(m, "tool_calls");
    if (!calls || calls == Py_None || !PyList_Check(calls)) return;
    fh::for_each_item(calls, [&](PyObject* c) {
      if (!PyDict_Check(c)) return;
      PyObject* fn = fh::dict_get(c, "function");
      Ref f = (fn && PyDict_Check(fn)) ? Ref::borrow(fn) : new_dict();
      Ref args = field(f.get(), "arguments");
      // Missing or empty arguments are read as an empty object, and text that fails to parse falls
      // back to an empty dict, so a malformed call still gets its name recorded.
      if (!fh::truthy(args.get())) args = text("{}");
      Ref input = parse_json_or_empty(args.get());
      if (!input) input = new_dict();
      labels.put(fh::dict_get(c, "id"), field(f.get(), "name").get(), input.get());
    });
  });
  return labels;
}

bool is_stub(PyObject* content, PyObject* mark) {
  if (!is_text(content)) return false;
  // Direction -1 tests the start of the string. A result already stubbed is recognised by this and
  // left alone on later passes.
  Py_ssize_t r = PyUnicode_Tailmatch(content, mark, 0, PY_SSIZE_T_MAX, -1);
  if (r < 0) throw PythonError();
  return r == 1;
}

}  // namespace

size_t message_size(PyObject* msg) { return json_size(msg); }

// Works from the oldest message forward and stops as soon as the total is at or under the target.
// Messages at or after the cutoff are not touched, so the total can stay above the target when the
// earlier part has nothing more to give.
void stub_old_results(PyObject* self, PyObject* cutoff_obj) {
  Ref msgs = get(self, "messages");
  if (!PyList_Check(msgs.get())) return;
  Py_ssize_t cutoff = PyNumber_AsSsize_t(cutoff_obj, PyExc_OverflowError);
  if (cutoff == -1 && PyErr_Occurred()) throw PythonError();
  Py_ssize_t n = PyList_GET_SIZE(msgs.get());
  std::vector<size_t> sizes(static_cast<size_t>(n));
  size_t total = 0;
  for (Py_ssize_t i = 0; i < n; ++i) total += sizes[i] = message_size(PyList_GET_ITEM(msgs.get(), i));
  // The limit is in tokens and the sizes are not, so it is scaled by four: a limit of 1000 tokens
  // gives a target of 4000.
  size_t target = static_cast<size_t>(count_of(colloquy_attr("COMPACT_LOW_TOKENS").get())) * 4;
  Labels labels = call_labels(msgs.get());
  Ref mark = colloquy_attr("_STUB_MARK");
  for (Py_ssize_t i = 0; i < cutoff && i < PyList_GET_SIZE(msgs.get()); ++i) {
    // Tested between messages, not between blocks, so a user message with several tool results has
    // all of them stubbed together.
    if (total <= target) break;
    PyObject* m = PyList_GET_ITEM(msgs.get(), i);
    if (!PyDict_Check(m)) continue;
    // Keeps the message alive while the helpers below call into Python. The loop condition reads
    // the list size afresh for the same reason.
    Ref hold = Ref::borrow(m);
    PyObject* role = fh::dict_get(m, "role");
    bool changed = false;
    if (text_equals(role, "tool")) {
      if (!is_stub(fh::dict_get(m, "content"), mark.get())) {
        PyObject* id = fh::dict_get(m, "tool_call_id");
        fh::dict_set(m, "content", labels.stub(id).get());
        changed = true;
      }
    } else if (text_equals(role, "user")) {
      PyObject* content = fh::dict_get(m, "content");
      if (content && PyList_Check(content))
        fh::for_each_item(content, [&](PyObject* block) {
          if (!PyDict_Check(block) || !text_equals(fh::dict_get(block, "type"), "tool_result")) return;
          if (is_stub(fh::dict_get(block, "content"), mark.get())) return;
          fh::dict_set(block, "content", labels.stub(fh::dict_get(block, "tool_use_id")).get());
          changed = true;
        });
    }
    if (changed) {
      size_t now = message_size(m);
      // Keeps the total exact without measuring the history again: 10000 with a message going from
      // 3000 to 100 becomes 7100. Subtracting first cannot wrap, since the total includes the old
      // size.
      total = total - sizes[i] + now;
      sizes[i] = now;
    }
  }
}

void move_cache_breakpoint(PyObject* self) {
  Ref msgs = get(self, "messages");
  if (!PyList_Check(msgs.get())) return;
  Ref key = text("cache_control");
  // Old markers are removed from all user messages before the new one is set, so repeated calls do
  // not pile them up.
  fh::for_each_item(msgs.get(), [&](PyObject* m) {
    if (!PyDict_Check(m) || !text_equals(fh::dict_get(m, "role"), "user")) return;
    PyObject* content = fh::dict_get(m, "content");
    if (!content || !PyList_Check(content)) return;
    fh::for_each_item(content, [&](PyObject* block) {
      if (PyDict_Check(block)) fh::dict_discard(block, key.get());
    });
  });
  Py_ssize_t n = PyList_GET_SIZE(msgs.get());
  if (n == 0) return;
  Ref newest = Ref::borrow(PyList_GET_ITEM(msgs.get(), n - 1));
  // When the last message is not a user message, the old markers are already gone and no new one
  // is set.
  if (!PyDict_Check(newest.get()) || !text_equals(fh::dict_get(newest.get(), "role"), "user")) return;
  PyObject* content = fh::dict_get(newest.get(), "content");
  // The marker is a key on a content block, so plain string content is first turned into a list
  // with one text block.
  if (is_text(content)) {
    Ref type = text("text");
    Ref block = record_of({{"type", type.get()}, {"text", content}});
    Ref list = new_list();
    append(list.get(), block);
    fh::dict_set(newest.get(), "content", list.get());
    // Fetched again because the earlier pointer was borrowed from the entry that has just been
    // replaced.
    content = fh::dict_get(newest.get(), "content");
  }
  if (!content || !PyList_Check(content) || PyList_GET_SIZE(content) == 0) return;
  // The marker goes on the last block, so the marked prefix takes in the whole message.
  PyObject* last = PyList_GET_ITEM(content, PyList_GET_SIZE(content) - 1);
  if (!PyDict_Check(last)) return;
  Ref t = text("ephemeral");
  fh::dict_set(last, "cache_control", record_of({{"type", t.get()}}).get());
}

}  // namespace sorvo::colloquy::session
