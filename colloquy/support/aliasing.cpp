/*
 * Translates tool names between the program's own and those shown to the model, driven by one
 * small table. Outgoing text goes through a whole-word pattern built from that table, and outgoing
 * schemas are copied recursively with their strings rewritten. Incoming names are mapped back by
 * canon_tool. The schema walk exists twice, once over native values and once over Python objects,
 * and the two must follow the same rules. The switch, the pattern and the compiled regex are each
 * made once, on first use.
 */
#include "colloquy/support/aliasing.h"

#include <cstdlib>

#include "common/depth_guard.h"
#include "common/pyconv.h"
#include "common/text.h"

namespace sorvo::colloquy {

bool tool_aliases_on() {
  static const bool on = [] {
    const char* v = std::getenv("SORVO_TOOL_ALIASES");
    // An unset variable reads as empty text, which is not "0", so aliasing is on by default.
    return text::strip(v ? std::string_view(v) : std::string_view()) != "0";
  }();
  return on;
}

// The word boundaries keep longer words intact: "profile" matches alone but not in "profiler" or
// "my_profile", since an underscore is a word character.
const std::string& tool_alias_pattern() {
  static const std::string pattern = [] {
    std::string p = "\\b(";
    for (size_t i = 0; i < kToolAliases.size(); ++i) {
      if (i) p += '|';
      p += kToolAliases[i].name;
    }
    return p + ")\\b";
  }();
  return pattern;
}

const re::Regex& tool_alias_re() {
  static const re::Regex rx(tool_alias_pattern());
  return rx;
}

// The views point into the constant table, so they stay valid for the whole run.
std::string_view alias_of(std::string_view tool) {
  for (const auto& a : kToolAliases)
    if (a.name == tool) return a.alias;
  return {};
}

std::string_view tool_of_alias(std::string_view alias) {
  for (const auto& a : kToolAliases)
    if (a.alias == alias) return a.name;
  return {};
}

std::string alias_text(std::string_view s) {
  if (!tool_aliases_on() || s.empty()) return std::string(s);
  // Group 1 is one of the table's names by construction, so the alias looked up here is not empty.
  return tool_alias_re().sub([](const re::Match& m) { return std::string(alias_of(m.group(1))); }, s);
}

// Returns a view of either the table or the caller's own argument, so the result must not outlive
// the text behind name.
std::string_view canon_tool(std::string_view name) {
  if (tool_aliases_on()) {
    std::string_view tool = tool_of_alias(name);
    if (!tool.empty()) return tool;
  }
  return name;
}

namespace {

Value alias_schema_in(const Value& v, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  if (v.is_string()) return Value(alias_text(v.as_string()));
  if (v.is_array()) {
    Array out;
    out.reserve(v.as_array().size());
    for (const Value& item : v.as_array()) out.push_back(alias_schema_in(item, guard));
    return Value(std::move(out));
  }
  if (v.is_object()) {
    Object out;
    for (const auto& [k, item] : v.as_object()) {
      // A string under "name" is mapped as a whole, not searched. "profile" becomes
      // "symbol_overview", but the name "run profile" stays, while the same words in a description
      // would be rewritten. Keys themselves are left alone.
      if (k == "name" && item.is_string()) {
        std::string_view alias = alias_of(item.as_string());
        out.push(k, Value(alias.empty() ? item.as_string().view() : alias));
      } else {
        out.push(k, alias_schema_in(item, guard));
      }
    }
    return Value(std::move(out));
  }
  return v;
}

// Lone surrogates travel as their three-byte forms and come back as they
// were: the pattern never matches inside them, and the names it rewrites are ASCII.
std::string surrogate_pass_utf8(PyObject* s) {
  Py_ssize_t n = 0;
  if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) return std::string(u, static_cast<size_t>(n));
  // The quick conversion fails on lone surrogates and leaves an error set. It is cleared before
  // the second attempt, which accepts them.
  PyErr_Clear();
  py::Ref b(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
  if (!b) throw PythonError();
  return std::string(PyBytes_AS_STRING(b.get()), static_cast<size_t>(PyBytes_GET_SIZE(b.get())));
}

PyObject* alias_text_obj(PyObject* s) {
  std::string u = surrogate_pass_utf8(s);
  // Searching first lets unchanged text come back as the very same object, without a decoded copy.
  if (!tool_alias_re().search(u)) {
    Py_INCREF(s);
    return s;
  }
  std::string out = alias_text(u);
  return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "surrogatepass");
}

// The Python counterpart of alias_schema_in. Python errors come back as nullptr, so each nested
// copy is checked before it is stored.
PyObject* alias_schema_obj(PyObject* o, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  if (PyUnicode_Check(o)) return alias_text_py(o);
  if (PyList_Check(o)) {
    Py_ssize_t n = PyList_GET_SIZE(o);
    py::Ref out(PyList_New(0));
    if (!out) return nullptr;
    // The list may change under a callback of a nested copy; index it afresh.
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(o); ++i) {
      py::Ref item = py::Ref::borrow(PyList_GET_ITEM(o, i));
      py::Ref copy(alias_schema_obj(item.get(), guard));
      if (!copy || PyList_Append(out.get(), copy.get()) < 0) return nullptr;
    }
    return out.release();
  }
  if (PyDict_Check(o)) {
    py::Ref out(PyDict_New());
    if (!out) return nullptr;
    // Iterates over a snapshot of the items, whose tuples keep the keys and values alive even if
    // the dict changes during a nested copy.
    py::Ref items(PyDict_Items(o));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* kv = PyList_GET_ITEM(items.get(), i);
      PyObject* k = PyTuple_GET_ITEM(kv, 0);
      PyObject* v = PyTuple_GET_ITEM(kv, 1);
      py::Ref copy;
      bool is_name = PyUnicode_Check(k) && PyUnicode_CompareWithASCIIString(k, "name") == 0;
      if (is_name && PyUnicode_Check(v)) {
        std::string_view alias = alias_of(py::str_utf8(v));
        copy = alias.empty() ? py::Ref::borrow(v) : py::Ref(py::to_python_str(alias));
      } else {
        copy = py::Ref(alias_schema_obj(v, guard));
      }
      if (!copy || PyDict_SetItem(out.get(), k, copy.get()) < 0) return nullptr;
    }
    return out.release();
  }
  Py_INCREF(o);
  return o;
}

}  // namespace

Value alias_schema(const Value& obj) {
  DepthGuard guard;
  return alias_schema_in(obj, guard);
}

PyObject* alias_text_py(PyObject* s) {
  // With aliasing off the object counts as false and is returned untouched, whatever its type.
  // Falsy values such as None or "" pass the same way, before the type check.
  int truth = tool_aliases_on() ? PyObject_IsTrue(s) : 0;
  if (truth < 0) return nullptr;
  if (!truth) {
    Py_INCREF(s);
    return s;
  }
  if (!PyUnicode_Check(s)) {
    PyErr_Format(PyExc_TypeError, "expected string or bytes-like object, got '%.100s'", Py_TYPE(s)->tp_name);
    return nullptr;
  }
  return alias_text_obj(s);
}

PyObject* alias_schema_py(PyObject* obj) {
  // The host can change its recursion limit between calls, so it is refreshed before the walk
  // starts.
  refresh_host_limits();
  DepthGuard guard;
  return alias_schema_obj(obj, guard);
}

}  // namespace sorvo::colloquy
