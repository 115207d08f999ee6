// One question: the start-of-question sweep, the kickoff cache, the one-time
// prefixes, the per-question resets, the provider's turn loop, and what
// follows it (base model back, kickoff answer stored, resume log).
#include "colloquy/session/secrets.h"
#include "colloquy/session/session.h"
#include "colloquy/session/session_py.h"

namespace sorvo::colloquy::session {

namespace {

// The notice value goes between head and tail. The tail ends in a blank line, which separates the
// notice from the question that follows it.
constexpr const char* kNoticeHead = "[RUNTIME: the user just ran ";
constexpr const char* kNoticeTail =
    " from the graph -- a fresh execution is recorded (lastExecutionParsedIR.json). If they ask about "
    "runtime/observed/traced values or what actually ran, call check_last_execution to read it; don't say you have "
    "no runs.]\n\n";

// A plain dict without a root gives None. An edit config that is not a dict goes through its own
// item lookup instead.
Ref edit_root(PyObject* edit_config) {
  if (PyDict_Check(edit_config)) {
    PyObject* r = fh::dict_get(edit_config, "root");
    return r ? Ref::borrow(r) : fh::none();
  }
  return fh::get_item(edit_config, "root");
}

// A cache hit runs no provider loop, so this clears a smaller set than reset_for_question and
// leaves `answering`, the token counts and the edit records as they were.
void reset_for_hit(PyObject* self) {
  set(self, "pending_selection", new_list());
  set(self, "latest_reasoning", text(""));
  set(self, "plan", new_list());
  set(self, "transcript", text(""));
  set(self, "live_activity", new_list());
  set(self, "live_narration", new_list());
  set(self, "progress", new_int(0));
}

// Fresh values, never cleared in place: a host poll holding the old list
// keeps reading what it had.
void reset_for_question(PyObject* self, bool outside_edit) {
  set(self, "pending_selection", new_list());
  set(self, "_turn_runtime", fh::none());
  set(self, "latest_reasoning", text(""));
  set(self, "plan", new_list());
  set(self, "_plan_nudged", new_bool(false));
  set(self, "transcript", text(""));
  set(self, "live_activity", new_list());
  set(self, "_activity_seq", new_int(0));
  set(self, "progress", new_int(0));
  set(self, "live_narration", new_list());
  set(self, "_narration_seq", new_int(0));
  set(self, "turn_output_tokens", new_int(0));
  set(self, "turn_live_estimate", new_int(0));
  set(self, "edited_originals", new_dict());
  set(self, "_commit_rechecks", new_int(0));
  set(self, "_scope_card_shown", new_bool(false));
  set(self, "_commit_cards_shown", new_bool(false));
  set(self, "_touched_scopes", new_list());
  set(self, "turn_committed_write", new_bool(outside_edit));
  set(self, "answering", new_bool(true));
}

// After the loop, by return or by raise; a pending error survives it.
void end_question(PyObject* self) {
  PyObject *t, *v, *tb;
  // Taking the error out lets the Python calls below start with none pending. The restore at the
  // end puts back the same triple, or three nulls after a loop that returned normally.
  PyErr_Fetch(&t, &v, &tb);
  quietly([&] {
    set(self, "answering", new_bool(false));
    // restore_model reports failure as nullptr, so it is turned into a throw here.
    Ref r(restore_model(self));
    if (!r) throw PythonError();
  });
  quietly([&] {
    Ref tr = get(self, "transcript");
    Ref clean = check(redact_keys_py(tr.get()));
    // redact_keys_py hands back the same object when no key occurs, so comparing pointers is
    // enough to skip a needless write.
    if (clean.get() != tr.get()) set(self, "transcript", clean);
  });
  PyErr_Restore(t, v, tb);
}

}  // namespace

PyObject* ask(PyObject* self, PyObject* question, PyObject* active_context) {
  PyObject* out = guarded([&]() -> PyObject* {
    if (!PyUnicode_Check(question)) raise(PyExc_TypeError, "question must be str");
    Ref user_text = Ref::borrow(question);
    bool outside_edit = false;

    // Start-of-question sweep, edit sessions only.
    Ref edit = get(self, "edit_config");
    const bool editing = fh::truthy(edit.get());
    if (editing) {
      Ref root = edit_root(edit.get());
      Ref moved = call_colloquy("_signatures_moved", {self, root.get()});
      // Files changed since the last indexing are taken in before the index is read below. The
      // flag waits in a local because reset_for_question later overwrites turn_committed_write
      // with it.
      if (fh::truthy(moved.get())) {
        call_colloquy("_reindex_after_write", {self, get(self, "index").get(), root.get()});
        outside_edit = true;
      }
    }
    call_colloquy("_maybe_save_incremental_cache", {self});

    // Kickoff gate and cache lookup.
    Ref root = get(get(self, "index").get(), "source_root");
    Ref kickoff_text = colloquy_attr("CHAT_KICKOFF");
    // PyUnicode_Compare returns -1 both for "sorts before" and for an error, hence the
    // PyErr_Occurred test after it. A CHAT_KICKOFF that is not a str yields 1, so no question can
    // match it.
    int same = PyUnicode_Check(kickoff_text.get()) ? PyUnicode_Compare(question, kickoff_text.get()) : 1;
    if (same == -1 && PyErr_Occurred()) throw PythonError();
    const bool kickoff = same == 0 && !fh::truthy(active_context) && root.get() != Py_None && editing;
    Ref root_text, signature = fh::none();
    if (kickoff) {
      root_text = check(PyObject_Str(root.get()));
      // Taken before the loop and reused for the save, so the stored answer is filed under the
      // project state the question started from. A None signature turns off both lookup and save.
      signature = call_colloquy("_project_signature", {root_text.get()});
      if (signature.get() != Py_None) {
        Ref cached = call_colloquy("_load_orientation_cache", {root_text.get(), get(self, "model_id").get(), signature.get()});
        if (cached.get() != Py_None) {
          // The hit returns before the notice and resume context are consumed, so both wait for
          // the next question. Neither user_log nor the message history gains an entry.
          reset_for_hit(self);
          return cached.release();
        }
      }
    }

    // One-time prefixes: resume context, then the runtime notice, then the text.
    Ref prefixed = user_text;
    // Each prefix goes in front of what is there, so the notice is added first and the resume
    // context second: the result reads resume, notice, question. Each is set to None once used.
    Ref notice = get(self, "_pending_run_notice");
    if (fh::truthy(notice.get())) {
      Ref shown = check(PyObject_Str(notice.get()));
      prefixed = check(PyUnicode_FromFormat("%s%U%s%U", kNoticeHead, shown.get(), kNoticeTail, prefixed.get()));
      set(self, "_pending_run_notice", fh::none());
    }
    Ref resume = get(self, "_resume_context");
    if (fh::truthy(resume.get())) {
      Ref rs = check(PyObject_Str(resume.get()));
      prefixed = check(PyUnicode_Concat(rs.get(), prefixed.get()));
      set(self, "_resume_context", fh::none());
    }

    // The length before the append is the index this question will have: with 3 entries logged,
    // _run_start is 3. The log gets the user's own words, while the message sent to the model
    // carries the prefixes.
    Ref user_log = get(self, "user_log");
    set(self, "_run_start", check(PyLong_FromSsize_t(PyObject_Length(user_log.get()))));
    append(user_log.get(), user_text);
    // A failed question leaves its user message last: merge rather than send
    // two user messages in a row.
    Ref msg = new_dict();
    fh::dict_set(msg.get(), "role", text("user").get());
    fh::dict_set(msg.get(), "content", prefixed.get());
    Ref merged(append_interjection(self, msg.get()));
    if (!merged) throw PythonError();

    reset_for_question(self, outside_edit);
    Ref provider = get(self, "provider");
    // A provider other than the exact string "openai", including one that is not a str, takes the
    // Anthropic loop.
    const bool openai = PyUnicode_Check(provider.get()) && PyUnicode_CompareWithASCIIString(provider.get(), "openai") == 0;
    // The result is not tested until end_question has run, so a failed loop gets the same clean-up
    // as a finished one.
    Ref answer(PyObject_CallMethod(self, openai ? "_ask_openai" : "_ask_anthropic", nullptr));
    end_question(self);
    if (!answer) throw PythonError();

    // model_id is read again here, after the base model is back, so an escalation during the loop
    // does not decide which model the answer is stored under.
    if (kickoff && signature.get() != Py_None)
      quietly([&] {
        call_colloquy("_save_orientation_cache", {root_text.get(), get(self, "model_id").get(), signature.get(),
                                                  answer.get(), get(self, "pending_selection").get()});
      });
    // The resume log receives the question without its prefixes, so resumed context is not nested
    // inside the next resumed context.
    quietly([&] {
      Ref r(log_resume_exchange(self, user_text.get(), answer.get()));
      if (!r) throw PythonError();
    });
    return answer.release();
  });
  // Placed outside guarded so that it covers errors from each stage above, not just those from the
  // provider loop.
  if (!out) redact_pending_error();
  return out;
}

}  // namespace sorvo::colloquy::session
