/*
 * Turns a write's line counts into signed shift texts for the write and its undo, and cuts an
 * oversized card down to a prefix of its JSON. The Python entry points run inside guarded, and
 * line_shifts picks the boundaries while shift_text does the wording.
 */
#include "colloquy/freshness/receipts.h"

#include "colloquy/freshness/guard.h"
#include "colloquy/freshness/py_help.h"

namespace sorvo::freshness {

std::string shift_text(int64_t d, int64_t b) {
  if (d == 0) return "0 (nothing moved)";
  std::string s = (d > 0 ? "+" : "") + std::to_string(d);
  return b > 0 ? s + " (every line below " + std::to_string(b) + ")" : s + " (every line)";
}

LineShifts line_shifts(int64_t at, int64_t removed, int64_t added, std::string_view mode) {
  if (mode == "insert_before") return {shift_text(added, at - 1), shift_text(-added, at + added - 1)};
  if (mode == "insert_after") return {shift_text(added, at), shift_text(-added, at + added)};
  return {shift_text(added - removed, at + removed - 1), shift_text(removed - added, at + added - 1)};
}

namespace {

int64_t int_arg(PyObject* o, const char* what) {
  if (!PyLong_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be an integer, not %.100s", what, Py_TYPE(o)->tp_name);
    throw PythonError();
  }
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) throw PythonError();
  return v;
}

}  // namespace

PyObject* line_shifts_py(PyObject* at, PyObject* removed, PyObject* added, PyObject* mode) {
  return guarded([&]() -> PyObject* {
    std::string m = PyUnicode_Check(mode) ? py::str_utf8(mode) : std::string();
    LineShifts s = line_shifts(int_arg(at, "at"), int_arg(removed, "removed"), int_arg(added, "added"), m);
    return PyTuple_Pack(2, str(s.shift).get(), str(s.undo_shift).get());
  });
}

PyObject* clip_card(PyObject* card, PyObject* limit) {
  return guarded([&]() -> PyObject* {
    Ref text;
    try {
      text = json_text_default_str(card);
    } catch (const PythonError&) {
      // A card that cannot be dumped goes back whole; interrupts and exit requests still
      // propagate.
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
      PyErr_Clear();
      return Py_NewRef(card);
    }
    Ref lim = limit ? Ref::borrow(limit) : check(PyLong_FromLong(CLIP_CARD_LIMIT));
    Py_ssize_t n = PyNumber_AsSsize_t(lim.get(), PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) throw PythonError();
    if (PyUnicode_GET_LENGTH(text.get()) <= n) return Py_NewRef(card);
    // A negative limit keeps no characters. The note is added on top of the limit.
    Ref head = check(PyUnicode_Substring(text.get(), 0, std::max<Py_ssize_t>(n, 0)));
    Ref note = check(PyObject_CallOneArg(module_attr("colloquy", "_alias_text").get(), str(CLIP_NOTE).get()));
    Ref clipped = check(PyUnicode_Concat(head.get(), note.get()));
    Ref out = check(PyDict_New());
    dict_set(out.get(), "truncated", clipped.get());
    return out.release();
  });
}

}  // namespace sorvo::freshness
