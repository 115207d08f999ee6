/*
 * Replaces provider key values in text and in pending Python errors. Each call reads the keys from
 * os.environ again, so a key set or changed during the session is picked up the next time. The two
 * text functions share that list but differ in failure: redact_keys lets PythonError through,
 * while redact_keys_py turns it into nullptr. redact_pending_error builds on the latter and works
 * on the exception object itself.
 */
#include "colloquy/session/secrets.h"

#include <algorithm>
#include <vector>

#include "colloquy/freshness/py_help.h"
#include "colloquy/session/prompt.h"
#include "colloquy/support/py_helpers.h"

namespace sorvo::colloquy::session {

namespace fh = sorvo::freshness;
using py::Ref;

namespace {

constexpr const char* kKeyVars[] = {"ANTHROPIC_API_KEY", "NONANTHROPIC_API_KEY", "SORVO_TOKEN"};
constexpr Py_ssize_t kMinKeyChars = 8;
constexpr const char* kRedacted = "[redacted]";

// The key values set now, longest first so a key inside another goes last.
std::vector<Ref> current_keys() {
  std::vector<Ref> keys;
  Ref environ = fh::module_attr("os", "environ");
  for (const char* name : kKeyVars) {
    Ref v = fh::check(PyObject_CallMethod(environ.get(), "get", "s", name));
    if (PyUnicode_Check(v.get()) && PyUnicode_GET_LENGTH(v.get()) >= kMinKeyChars) keys.push_back(v);
  }
  // With "abcdefgh" and "abcdefghij" both set, replacing the shorter first would leave
  // "[redacted]ij" in the text.
  std::sort(keys.begin(), keys.end(),
            [](const Ref& a, const Ref& b) { return PyUnicode_GET_LENGTH(a.get()) > PyUnicode_GET_LENGTH(b.get()); });
  return keys;
}

}  // namespace

PyObject* redact_keys_py(PyObject* s) {
  try {
    Ref out = Ref::borrow(s);
    if (!PyUnicode_Check(s)) return out.release();
    Ref mark = fh::str(kRedacted);
    for (const Ref& k : current_keys()) {
      int has = PyUnicode_Contains(out.get(), k.get());
      if (has < 0) return nullptr;
      if (has) out = fh::check(PyUnicode_Replace(out.get(), k.get(), mark.get(), -1));
    }
    return out.release();
  } catch (const PythonError&) {
    return nullptr;
  }
}

std::string redact_keys(std::string s) {
  for (const Ref& k : current_keys()) s = replace_all(std::move(s), utf8_of(k.get()), kRedacted);
  return s;
}

void redact_pending_error() {
  if (!PyErr_Occurred()) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // Normalizing makes value a real exception instance, so its attributes can be read and set.
  PyErr_NormalizeException(&type, &value, &tb);
  if (value) {
    // Rewrite the message in place: the exception keeps its type and identity.
    Ref args(PyObject_GetAttrString(value, "args"));
    if (args && PyTuple_Check(args.get())) {
      Py_ssize_t n = PyTuple_GET_SIZE(args.get());
      Ref fresh(PyTuple_New(n));
      bool ok = static_cast<bool>(fresh);
      for (Py_ssize_t i = 0; ok && i < n; ++i) {
        // The new reference is handed over to the tuple. If one item fails, the partly filled
        // tuple is dropped and args stays unchanged.
        PyObject* a = redact_keys_py(PyTuple_GET_ITEM(args.get(), i));
        if (!a) ok = false;
        else PyTuple_SET_ITEM(fresh.get(), i, a);
      }
      if (ok) PyObject_SetAttrString(value, "args", fresh.get());
    }
    Ref message(PyObject_GetAttrString(value, "message"));
    if (message && PyUnicode_Check(message.get())) {
      Ref clean(redact_keys_py(message.get()));
      if (clean) PyObject_SetAttrString(value, "message", clean.get());
    }
    // An exception without a message attribute leaves an AttributeError from the lookup, which is
    // cleared before the original goes back.
    PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

}  // namespace sorvo::colloquy::session
