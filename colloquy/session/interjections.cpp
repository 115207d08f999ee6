// Interjections: user messages typed while a question runs. Any thread
// queues; the ask thread drains a whole batch at the top of each round and
// folds it into the conversation without two user messages in a row.
#include "colloquy/session/session.h"
#include "colloquy/session/session_py.h"

namespace sorvo::colloquy::session {

namespace {

// Opens the drained message once, however many lines follow it.
constexpr const char* kHeader =
    "The user sent you the following while you were working -- reply with in_flight_message, then continue your "
    "current work OR change course as their message warrants:\n";

// The lock's acquire waits with the GIL released, so a holder that needs the
// GIL to finish can never deadlock against a waiter.
struct Held {
  // Scope guard for the interjection lock. It keeps its own reference to the lock object, so the
  // release goes to the lock that was acquired.
  Ref lock;
  explicit Held(PyObject* self) : lock(get(self, "_interject_lock")) { call_method(lock.get(), "acquire"); }
  ~Held() {
    // The guard may be destroyed while a Python error is on its way out. Calling release with that
    // error set could disturb it, so it is put aside and restored afterwards; a failure of release
    // itself is dropped, since a destructor must not throw.
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    Ref r(PyObject_CallMethod(lock.get(), "release", nullptr));
    if (!r) PyErr_Clear();
    PyErr_Restore(t, v, tb);
  }
};

Ref str_obj(PyObject* o) { return check(PyObject_Str(o)); }

// `- "<text>"` plus the map reference suffix for a non-empty selection.
Ref line_of(PyObject* interject) {
  // Both are borrowed from the record, which the caller keeps alive. A text "hi" with the
  // selection a and b gives: - "hi"  [referencing on the map: a, b]
  PyObject* t = PyDict_GetItemString(interject, "text");
  PyObject* sel = PyDict_GetItemString(interject, "selection");
  Ref line = check(PyUnicode_FromFormat("- \"%U\"", str_obj(t ? t : Py_None).get()));
  if (sel && fh::truthy(sel)) {
    Ref names = new_list();
    if (PyList_Check(sel) || PyTuple_Check(sel))
      fh::for_each_item(sel, [&](PyObject* n) { append(names.get(), str_obj(n)); });
    else
      append(names.get(), str_obj(sel));  // one value is one name, a text included
    Ref sep = text(", ");
    Ref joined = check(PyUnicode_Join(sep.get(), names.get()));
    line = check(PyUnicode_FromFormat("%U  [referencing on the map: %U]", line.get(), joined.get()));
  }
  return line;
}

}  // namespace

// None and blank text are ignored without an error, while other types raise TypeError. The record
// is complete before the lock is taken, which keeps the locked part down to one append.
PyObject* add_interjection(PyObject* self, PyObject* text_obj, PyObject* selection) {
  return guarded([&]() -> PyObject* {
    if (text_obj == Py_None) return none_result();
    if (!PyUnicode_Check(text_obj)) raise(PyExc_TypeError, "interjection text must be str or None");
    Ref trimmed = call_method(text_obj, "strip");
    if (PyUnicode_GET_LENGTH(trimmed.get()) == 0) return none_result();
    Ref rec = new_dict();
    fh::dict_set(rec.get(), "text", trimmed.get());
    fh::dict_set(rec.get(), "selection", selection);
    Held held(self);
    append(get(self, "pending_interjections").get(), rec);
    return none_result();
  });
}

// Returns one user message for the whole batch, or None if nothing is queued. It does not touch
// messages; append_interjection does that.
PyObject* drain_interjections(PyObject* self) {
  return guarded([&]() -> PyObject* {
    Ref batch;
    {
      // The list is taken and replaced under the lock. add_interjection looks the field up under
      // the same lock, so a message arriving later lands in the new list and waits for the next
      // round, and the batch can be formatted unlocked.
      Held held(self);
      batch = get(self, "pending_interjections");
      if (!fh::truthy(batch.get())) return none_result();
      set(self, "pending_interjections", new_list());
    }
    Ref user_log = get(self, "user_log");
    Ref lines = new_list();
    fh::for_each_item(batch.get(), [&](PyObject* it) {
      PyObject* t = PyDict_Check(it) ? PyDict_GetItemString(it, "text") : nullptr;
      // The user log gets the bare text, without the header, quotes or selection that the model
      // sees.
      append(user_log.get(), t ? t : Py_None);
      append(lines.get(), PyDict_Check(it) ? line_of(it) : str_obj(it));
    });
    Ref nl = text("\n");
    Ref body = check(PyUnicode_Join(nl.get(), lines.get()));
    Ref msg = new_dict();
    fh::dict_set(msg.get(), "role", text("user").get());
    fh::dict_set(msg.get(), "content", check(PyUnicode_Concat(text(kHeader).get(), body.get())).get());
    return msg.release();
  });
}

// Folds the message in according to how the history ends, changing the last user message in place
// where it can.
PyObject* append_interjection(PyObject* self, PyObject* interject) {
  return guarded([&]() -> PyObject* {
    Ref content = fh::get_item(interject, "content");
    Ref messages = get(self, "messages");
    Py_ssize_t n = PyList_Check(messages.get()) ? PyList_GET_SIZE(messages.get()) : 0;
    PyObject* last = n ? PyList_GET_ITEM(messages.get(), n - 1) : nullptr;
    PyObject* role = last && PyDict_Check(last) ? PyDict_GetItemString(last, "role") : nullptr;
    if (role && PyUnicode_Check(role) && PyUnicode_CompareWithASCIIString(role, "user") == 0) {
      PyObject* have = PyDict_GetItemString(last, "content");
      if (have && PyUnicode_Check(have)) {
        // For text content the two are joined by a blank line: "a" and "b" become "a\n\nb".
        Ref sep = text("\n\n");
        Ref joined = check(PyUnicode_Concat(have, sep.get()));
        joined = check(PyUnicode_Concat(joined.get(), content.get()));
        fh::dict_set(last, "content", joined.get());
        return none_result();
      }
      // Content made of blocks, such as tool results, gets one more text block at its end, so the
      // existing blocks keep their place.
      if (have && PyList_Check(have)) {
        Ref block = new_dict();
        fh::dict_set(block.get(), "type", text("text").get());
        fh::dict_set(block.get(), "text", content.get());
        append(have, block);
        return none_result();
      }
    }
    // Covers an empty history, a last message from another role and user content that is neither
    // text nor a list.
    append(messages.get(), interject);
    return none_result();
  });
}

}  // namespace sorvo::colloquy::session
