// Provider adapters: tool schemas for OpenAI-compatible APIs, the key variable
// of a model alias, and the key argument that labels a tool-call stub.
#include "colloquy/support/py_helpers.h"
#include "colloquy/tools/model_table.h"
#include "common/nb_support.h"

namespace nb = nanobind;
using sorvo::colloquy::Ref;

namespace {

// Order is priority: key_arg labels a call with the first field that holds a truthy value, so
// {"query": "x", "path": "a.py"} gives "a.py". bind publishes the same array to Python as
// _KEY_ARG_FIELDS.
constexpr const char* kKeyArgFields[] = {"name_or_id", "from_name_or_id", "path", "query",
                                         "pattern",    "command",         "topic", "names"};
constexpr Py_ssize_t kKeyArgMax = 50;

// Goes through the general item protocol, so a tool may be any mapping, and a missing key surfaces
// as a Python exception instead of a null object.
nb::object item(nb::handle tool, const char* key) {
  return sorvo::nbs::steal_or_throw(PyObject_GetItem(tool.ptr(), nb::str(key).ptr()));
}

nb::list tools_to_openai(nb::handle tools) {
  nb::list out;
  for (nb::handle tool : tools) {
    nb::object name = item(tool, "name");
    nb::object description = item(tool, "description");
    nb::object schema = item(tool, "input_schema");
    nb::dict fn;
    fn["name"] = name;
    fn["description"] = description;
    fn["parameters"] = schema;  // the same object: one schema serves both providers
    nb::dict wrapped;
    wrapped["type"] = "function";
    wrapped["function"] = fn;
    out.append(wrapped);
  }
  return out;
}

// The model table is searched only for a str alias. None, any other type and an alias the table
// does not hold end at the default variable, so the caller always gets a name.
nb::str key_env_for(nb::handle alias) {
  if (PyUnicode_Check(alias.ptr())) {
    auto* e = sorvo::colloquy::tools::find_openai_model(sorvo::colloquy::utf8_of(alias.ptr()));
    if (e) return nb::str(e->key_env.c_str());
  }
  return nb::str("ANTHROPIC_API_KEY");
}

nb::object key_arg(nb::handle input) {
  if (!PyDict_Check(input.ptr())) return nb::str("");
  for (const char* key : kKeyArgFields) {
    // A borrowed reference, or null when the key is absent. Falsy values such as "" or [] are
    // skipped too, so a later field can supply the label.
    PyObject* v = PyDict_GetItemString(input.ptr(), key);
    if (!v || !sorvo::colloquy::truthy(v)) continue;
    nb::object text = sorvo::nbs::steal_or_throw(PyObject_Str(v));
    // Length and cut count code points, not bytes, so no character is split: 50 characters come
    // back whole, 51 lose the last one.
    if (PyUnicode_GET_LENGTH(text.ptr()) <= kKeyArgMax) return text;
    return sorvo::nbs::steal_or_throw(PyUnicode_Substring(text.ptr(), 0, kKeyArgMax));
  }
  return nb::str("");
}

void bind(nb::module_& m) {
  nb::list fields;
  for (const char* f : kKeyArgFields) fields.append(nb::str(f));
  m.attr("_KEY_ARG_FIELDS") = nb::tuple(fields);
  m.def("_anthropic_tools_to_openai", &tools_to_openai, nb::arg("tools"));
  m.def("key_env_for", &key_env_for, nb::arg("alias").none());
  m.def("_key_arg", &key_arg, nb::arg("tool_input").none());
}

}  // namespace

SORVO_BINDER("colloquy", 110, bind);
