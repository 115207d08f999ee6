// Context compaction: above the high-water mark, everything older than the
// last few rounds becomes one user note holding a model-written summary and
// the user's recent messages verbatim. Cuts fall only on round starts, so no
// tool call is ever separated from its result in either wire format.
#include <vector>

#include "colloquy/session/history.h"
#include "colloquy/session/loop_help.h"
#include "colloquy/session/secrets.h"

namespace sorvo::colloquy::session {

namespace {

// Counted in characters, for a single message; the block as a whole has its own budget,
// USER_LOG_MAX_CHARS.
constexpr Py_ssize_t kUserMessageChars = 8000;

long long setting(const char* name) { return count_of(colloquy_attr(name).get()); }

// A message that is not a dictionary matches no role, so it does not count as the start of a
// round.
bool has_role(PyObject* m, const char* role) { return PyDict_Check(m) && text_equals(fh::dict_get(m, "role"), role); }

// Entry i is the size of message i, and total is overwritten, not added to. Callers divide by 4 to
// compare sizes with the settings given in tokens.
std::vector<size_t> measure(PyObject* msgs, size_t& total) {
  Py_ssize_t n = PyList_GET_SIZE(msgs);
  std::vector<size_t> sizes(static_cast<size_t>(n));
  total = 0;
  for (Py_ssize_t i = 0; i < n; ++i) total += sizes[i] = message_size(PyList_GET_ITEM(msgs, i));
  return sizes;
}

Py_ssize_t newest_assistant(PyObject* msgs) {
  for (Py_ssize_t i = PyList_GET_SIZE(msgs) - 1; i >= 0; --i)
    if (has_role(PyList_GET_ITEM(msgs, i), "assistant")) return i;
  return -1;
}

// True when the part to be folded is nothing but the note of an earlier compaction, since
// summarizing it again would gain nothing. The two prefixes must match the openings that
// compact_history writes.
bool only_a_note(PyObject* old) {
  if (PyList_GET_SIZE(old) != 1) return false;
  PyObject* m = PyList_GET_ITEM(old, 0);
  Ref content = field(m, "content");
  return starts_with(content.get(), "[CONVERSATION SUMMARY") || starts_with(content.get(), "[CONTEXT DROPPED");
}

void stub_from(PyObject* self, Py_ssize_t cutoff) {
  Ref at = new_int(cutoff);
  call_method(self, "_stub_old_results", {at.get()});
}

// "Type: message" of the pending error, key values replaced, cut to 200
// characters; the error is cleared. Interrupts and exit requests pass.
std::string summary_error() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PythonError();
  Ref type;
  std::string message = py::take_error_message(&type);
  std::string name = type ? str_of(fh::attr_or_none(type.get(), "__name__").get()) : "Exception";
  // Keys are replaced before the cut: cutting first could leave part of a key at the end that the
  // replacement no longer recognizes.
  Ref full = text(redact_keys(name + ": " + message));
  Ref cut = check(PyUnicode_Substring(full.get(), 0, 200));
  return utf8_of(cut.get());
}

}  // namespace

// Walks the log from newest to oldest, so that the budget drops the earliest messages, then
// reverses the lines into reading order.
Ref user_messages_block(PyObject* self) {
  Ref log = get(self, "user_log");
  // Starts at the earlier of the two marks: with _run_start 7 and _log_mark 4 the block begins at
  // index 4, so messages logged since the last compaction are kept even if they precede the
  // current run.
  long long start = std::min(int_field(self, "_run_start"), int_field(self, "_log_mark"));
  if (start < 0) start = 0;
  Py_ssize_t n = log.get() == Py_None ? 0 : length(log.get());
  if (start >= n) return text("");
  long long budget = setting("USER_LOG_MAX_CHARS");
  long long total = 0, omitted = 0;
  Ref lines = new_list();
  for (Py_ssize_t i = n - 1; i >= static_cast<Py_ssize_t>(start); --i) {
    Ref entry = check(PySequence_GetItem(log.get(), i));
    Ref s = PyUnicode_Check(entry.get()) ? entry : check(PyObject_Str(entry.get()));
    Py_ssize_t len = PyUnicode_GET_LENGTH(s.get());
    if (len > kUserMessageChars) {
      Ref head = check(PyUnicode_Substring(s.get(), 0, kUserMessageChars));
      s = check(PyUnicode_FromFormat("%U ...[%zd more chars]", head.get(), len - kUserMessageChars));
    }
    Py_ssize_t cut_len = PyUnicode_GET_LENGTH(s.get());
    // The newest message goes in whatever its length. With a budget of 10000 and lengths 3000,
    // 4000 and 5000 from oldest to newest, 5000 and 4000 fit, 12000 would not, and omitted becomes
    // 0 - 0 + 1 = 1.
    if (PyList_GET_SIZE(lines.get()) > 0 && total + cut_len > budget) {
      omitted = i - start + 1;
      break;
    }
    // The number is the position in the whole log counted from 1, not in this block, so it still
    // shows how many messages came before.
    append(lines.get(), check(PyUnicode_FromFormat("%zd. %U", i + 1, s.get())));
    total += cut_len;
  }
  check_rc(PyList_Reverse(lines.get()));
  std::string header = "\n\nUSER MESSAGES, verbatim";
  if (omitted) header += " (" + std::to_string(omitted) + " earliest omitted for length)";
  header += " -- the current task and everything since the last compaction (earlier ones are folded into the summary):\n";
  Ref body = check(PyUnicode_Join(text("\n").get(), lines.get()));
  return check(PyUnicode_Concat(text(header).get(), body.get()));
}

// Changes the message list in place, so other holders of the same list see the result. If the
// summary fails with an ordinary error, the old part is still dropped, with a note saying so, and
// the session goes on.
void compact_history(PyObject* self) {
  Ref msgs = get(self, "messages");
  if (!PyList_Check(msgs.get())) return;
  long long high = setting("COMPACT_HIGH_TOKENS");
  size_t total = 0;
  std::vector<size_t> sizes = measure(msgs.get(), total);
  if (static_cast<long long>(total / 4) <= high) return;

  Py_ssize_t n = PyList_GET_SIZE(msgs.get());
  // A leading system message stays outside the cut. Without one, folding starts at index 0.
  Py_ssize_t head = (n > 0 && has_role(PyList_GET_ITEM(msgs.get(), 0), "system")) ? 1 : 0;
  std::vector<Py_ssize_t> starts;
  for (Py_ssize_t i = head; i < n; ++i)
    if (has_role(PyList_GET_ITEM(msgs.get(), i), "assistant")) starts.push_back(i);
  // Without an assistant message there is no round start to cut at, so the history is left as it
  // is.
  if (starts.empty()) return;

  auto keep = static_cast<size_t>(std::min<long long>(setting("COMPACT_TAIL_ROUNDS"), static_cast<long long>(starts.size())));
  // A setting of 0 still keeps the newest round. The loop below also stops at one, even if that
  // round alone exceeds the tail limit.
  if (keep < 1) keep = 1;
  long long tail_max = setting("COMPACT_TAIL_MAX_TOKENS");
  auto tail_tokens = [&](size_t k) {
    size_t sum = 0;
    for (size_t i = static_cast<size_t>(starts[starts.size() - k]); i < sizes.size(); ++i) sum += sizes[i];
    return static_cast<long long>(sum / 4);
  };
  while (keep > 1 && tail_tokens(keep) > tail_max) --keep;
  // For system, user, assistant, tool, assistant, tool the starts are 2 and 4. Keeping one round
  // puts the cut at 4, so messages 1 to 3 are folded and the last two stay.
  Py_ssize_t tail_at = starts[starts.size() - keep];
  Ref old = slice(msgs.get(), head, tail_at);
  // With nothing worth folding, old tool results are stubbed instead, with the start of the newest
  // round as the cutoff.
  if (PyList_GET_SIZE(old.get()) == 0 || only_a_note(old.get())) {
    stub_from(self, starts.back());
    return;
  }

  bool live = fh::truthy(colloquy_attr("LIVE_TRANSCRIPT").get());
  if (live) append_text_field(self, "transcript", "_(compacting earlier context...)_\n");
  // Must be built before _log_mark moves below, or the messages since the last compaction could be
  // missing from it.
  Ref users = call_method(self, "_user_messages_block");

  Ref summary = text("");
  std::string error;
  {
    // Called without the throwing helper, so that a failure becomes text for the note. If
    // rendering fails, the summary call is skipped and its error is still pending for
    // summary_error.
    PyObject* rendered = PyObject_CallMethod(self, "_render_for_summary", "O", old.get());
    PyObject* got = rendered ? PyObject_CallMethod(self, "_summarize", "OO", rendered, users.get()) : nullptr;
    Py_XDECREF(rendered);
    if (got) {
      Ref g(got);
      // A result that is not text leaves the summary empty, and is reported the same way as an
      // empty one.
      if (is_text(g.get())) summary = g;
      if (PyUnicode_GET_LENGTH(summary.get()) == 0) error = "empty summary";
    } else {
      error = summary_error();
    }
  }

  // Runs while the old messages are still at hand, and after a failed summary too, when it
  // receives an empty text.
  Ref path = call_method(self, "_archive_compacted", {old.get(), summary.get()});
  std::string archived = path.get() == Py_None ? std::string() : " The full text is archived at " + str_of(path.get()) + ".";
  std::string users_text = text_of(users.get());
  Ref note_text;
  // The opening words of both notes are what only_a_note looks for at the next compaction, so the
  // two places have to change together.
  if (error.empty()) {
    note_text = text(
        "[CONVERSATION SUMMARY -- the earlier part of this session was compacted to save context." + archived +
        " Re-fetch any code you need through the index; anything marked STALE must be re-read before you rely on "
        "it.]\n\n" + utf8_of(summary.get()) + users_text);
  } else {
    note_text = text("[CONTEXT DROPPED -- the earlier part of this session could not be summarized (" + error +
                     "), so it was dropped to keep going." + archived + " Re-fetch whatever you need.]" + users_text);
    Ref line = text("sorvo: context compaction failed (" + error + "); dropped " +
                    std::to_string(PyList_GET_SIZE(old.get())) + " earlier message(s) and continuing");
    fh::stderr_line(line.get());
    if (live) append_text_field(self, "transcript", "_(compaction failed -- dropped earlier context, continuing)_\n");
  }

  if (flag(self, "keep_folded")) {
    Ref folded = get(self, "folded_messages");
    fh::for_each_item(old.get(), [&](PyObject* m) { append(folded.get(), m); });
  }
  Ref role = text("user");
  Ref note = record_of({{"role", role.get()}, {"content", note_text.get()}});
  Ref replacement = new_list();
  append(replacement.get(), note);
  // Puts the single note in place of the range from head up to, but not including, tail_at. In the
  // six-message example the list becomes system, note, assistant, tool.
  check_rc(PyList_SetSlice(msgs.get(), head, tail_at, replacement.get()));
  // From here the block starts after everything logged so far, unless the current run began
  // earlier: its messages stay in the block through further compactions.
  Ref log = get(self, "user_log");
  set(self, "_log_mark", new_int(log.get() == Py_None ? 0 : length(log.get())));

  measure(msgs.get(), total);
  // The kept rounds may still be too large, so older results are stubbed as well. The newest
  // assistant message is searched for again because the indices in starts no longer fit the
  // shortened list.
  if (static_cast<long long>(total / 4) > high) stub_from(self, newest_assistant(msgs.get()));
}

}  // namespace sorvo::colloquy::session
