// Tool results as the model reads them: the source format for source reads,
// TOON for the rest, plain JSON when an encoder fails, one cut for size.
// Also the integer coercion of numeric arguments sent as text.
#include <string>

#include "colloquy/support/py_helpers.h"
#include "colloquy/support/py_json.h"
#include "colloquy/support/result_limits.h"
#include "common/nb_support.h"
#include "common/text.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;
using cq::Ref;

namespace {

constexpr Py_ssize_t kMaxChars = cq::kToolResultMaxChars;
constexpr const char* kSourceKeys[] = {"source", "skim"};
constexpr const char* kCutNote =
    " chars -- too large for context. Narrow the query: on a big repo prefer search_symbols or get_definition on a "
    "specific area over broad listings.]";

// The comparison needs no conversion and cannot raise, and a name that is None or not a str simply
// matches nothing.
bool is_name(PyObject* name, const char* want) {
  return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, want) == 0;
}

// The source format: a one-line JSON head, then the raw text under its key.
Ref format_source_result(PyObject* obj) {
  if (!PyDict_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "not a dict");
    throw sorvo::PythonError();
  }
  const char* key = nullptr;
  PyObject* value = nullptr;
  // "source" is tried before "skim", and an empty value counts as absent: {"source": "", "skim":
  // "x"} uses skim, and the empty source stays in the head.
  for (const char* k : kSourceKeys) {
    PyObject* v = PyDict_GetItemString(obj, k);
    if (v && cq::truthy(v)) {
      key = k;
      value = v;
      break;
    }
  }
  if (!key) {
    PyErr_SetString(PyExc_ValueError, "no source/skim text to protect -- let json.dumps handle it");
    throw sorvo::PythonError();
  }
  // The dict only lends value, so this reference keeps the text alive while the head is dumped.
  Ref hold = Ref::borrow(value);
  // The key is removed from a copy, so the caller's dict is unchanged. For example, {"path":
  // "a.py", "source": "x = 1"} gives a head holding only path, then the line "--- source ---",
  // then x = 1 without JSON escaping.
  Ref head_obj(PyDict_Copy(obj));
  if (!head_obj || PyDict_DelItemString(head_obj.get(), key) < 0) throw sorvo::PythonError();
  std::string head;
  cq::dump_py_json(head, head_obj.get());
  head += "\n--- ";
  head += key;
  head += " ---\n";
  // A truthy value can still be a list or a number, which has no raw text to append. encode turns
  // this error into the JSON fallback; a direct _format_source_result call raises it.
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.100s\") to str", Py_TYPE(value)->tp_name);
    throw sorvo::PythonError();
  }
  Ref prefix = cq::new_str(head);
  Ref joined(PyUnicode_Concat(prefix.get(), value));
  if (!joined) throw sorvo::PythonError();
  return joined;
}

// toon_format, imported once; a missing module means the JSON fallback.
PyObject* toon_module() {
  static PyObject* mod = nullptr;
  // Kept apart from mod so that a failed import is remembered as well and not attempted again on
  // every result.
  static bool tried = false;
  if (!tried) {
    tried = true;
    mod = PyImport_ImportModule("toon_format");
    if (!mod) PyErr_Clear();
  }
  return mod;
}

// Returns null whenever the encoder gives no usable text, including an empty string. A Python
// error may still be pending at that point; encode clears it before going on.
Ref toon_text(PyObject* obj) {
  PyObject* mod = toon_module();
  if (!mod) return Ref();
  Ref encode(PyObject_GetAttrString(mod, "encode"));
  if (!encode) return Ref();
  Ref text(PyObject_CallOneArg(encode.get(), obj));
  if (!text || !PyUnicode_Check(text.get()) || PyUnicode_GET_LENGTH(text.get()) == 0) return Ref();
  return text;
}

// What the model reads when the value has no JSON form: its text form.
Ref text_form(PyObject* obj) {
  Ref s(PyObject_Str(obj));
  if (!s) {
    PyErr_Clear();
    s = Ref(PyObject_Repr(obj));
  }
  // Reached when both str() and repr() raised, so the label uses only the type name and runs none
  // of the object's own code.
  if (!s || !PyUnicode_Check(s.get())) {
    PyErr_Clear();
    s = Ref(PyUnicode_FromFormat("<%s object that cannot be shown>", Py_TYPE(obj)->tp_name));
  }
  return s;
}

Ref plain_json(PyObject* obj) {
  std::string out;
  try {
    cq::dump_py_json(out, obj);
  } catch (const sorvo::PythonError&) {
    PyErr_Clear();
    Ref s = text_form(obj);
    // Assignment, not append: it discards whatever partial JSON the failed dump had already
    // written.
    out = "{\"result\": ";
    if (s) cq::dump_py_json_str(out, s.get(), true);
    else out += "\"<result that cannot be shown>\"";
    out += "}";
  }
  return cq::new_str(out);
}

// Picks a format by tool name, falls back to plain JSON on any failure, then applies the size
// limit. A failed source read therefore goes straight to JSON and does not try toon_format.
Ref encode(PyObject* name, PyObject* obj) {
  Ref text;
  bool source_tool = is_name(name, "read_source") || is_name(name, "skim_source");
  try {
    text = source_tool ? format_source_result(obj) : toon_text(obj);
  } catch (...) {
    text = Ref();
  }
  // toon_text reports failure by returning null, not by throwing, so the handler above does not
  // see it. The error must be cleared before plain_json makes further Python calls.
  if (PyErr_Occurred()) PyErr_Clear();
  if (!text) text = plain_json(obj);
  // Only read_source is exempt from the cut; skim_source is limited like the rest. The limit
  // counts code points and applies to the encoded text, and the note is added after the cut, so a
  // truncated result is slightly longer than kMaxChars.
  if (PyUnicode_GET_LENGTH(text.get()) > kMaxChars && !is_name(name, "read_source")) {
    Ref head(PyUnicode_Substring(text.get(), 0, kMaxChars));
    Ref note = cq::new_str("\n...[result truncated at " + std::to_string(kMaxChars) + kCutNote);
    if (!head) throw sorvo::PythonError();
    text = Ref(PyUnicode_Concat(head.get(), note.get()));
    if (!text) throw sorvo::PythonError();
  }
  return text;
}

nb::object safe_json(nb::handle name, nb::handle obj) {
  // A tool call without a reply breaks every later turn: never raise.
  try {
    Ref text = encode(name.ptr(), obj.ptr());
    return nb::steal(text.release());
  } catch (...) {
  }
  // A caught failure can leave the Python error indicator set, and returning a value with it set
  // would make the interpreter raise SystemError.
  PyErr_Clear();
  return nb::str("{\"result\": \"<result that cannot be shown>\"}");
}

// Returns an int, or None for anything that is not a whole number, floats included. An int comes
// back as the same object. In text, " -7 " gives -7, while "-", "+5" and "1.5" give None.
nb::object as_int(nb::handle v) {
  PyObject* o = v.ptr();
  // Must come before the int test, because bool is a subclass of int and True would pass as 1.
  if (PyBool_Check(o)) return nb::none();
  if (PyLong_Check(o)) return nb::borrow(v);
  if (!PyUnicode_Check(o)) return nb::none();
  std::string s = cq::utf8_of(o);
  std::string_view t = sorvo::text::strip(s);
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  size_t digits = 0;
  while (i < t.size()) {
    size_t at = i;
    char32_t c = sorvo::text::next_cp(t, i);
    if (!sorvo::text::is_decimal(c)) {
      // next_cp has already moved i past the character, so i steps back to mark it as unread. For
      // "12a" the loop stops with i at 2 of 3 and the result is None; without the step back i
      // would equal the size and the text would pass as digits.
      i = at;
      break;
    }
    ++digits;
  }
  if (digits == 0 || i != t.size()) return nb::none();
  Ref text = cq::new_str(t);
  return sorvo::nbs::steal_or_throw(PyLong_FromUnicodeObject(text.get(), 10));
}

void bind(nb::module_& m) {
  nb::frozenset excluded(nb::make_tuple("read_source", "skim_source"));
  m.attr("TOON_EXCLUDED_TOOLS") = excluded;
  m.attr("_SOURCE_TEXT_KEYS") = nb::make_tuple("source", "skim");
  m.attr("TOOL_RESULT_MAX_CHARS") = kMaxChars;
  m.def("_safe_json", &safe_json, nb::arg("name").none(), nb::arg("obj").none());
  m.def(
      "_format_source_result",
      [](nb::handle obj) {
        // The helper throws the project's own exception with the Python error already set;
        // rethrowing as nb::python_error carries that same error to the caller.
        try {
          return nb::steal(format_source_result(obj.ptr()).release());
        } catch (const sorvo::PythonError&) {
          throw nb::python_error();
        }
      },
      nb::arg("obj").none());
  m.def("_as_int", &as_int, nb::arg("v").none());
}

}  // namespace

SORVO_BINDER("colloquy", 160, bind);
