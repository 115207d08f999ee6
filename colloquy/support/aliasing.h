// Tool-name aliasing: seven tools are offered to the model under a second,
// more descriptive name. The switch and the tables are fixed when the agent
// module loads; the operations are safe from any thread.
#pragma once
#include <Python.h>

#include <array>
#include <string>
#include <string_view>

#include "common/regex.h"
#include "common/value.h"

namespace sorvo::colloquy {

struct ToolAlias {
  std::string_view name;
  std::string_view alias;
};

// Tool name to alias, in the order the tools are offered.
inline constexpr std::array<ToolAlias, 7> kToolAliases{{
    {"call_tree", "call_hierarchy"},
    {"get_hierarchy", "type_hierarchy"},
    {"skim_source", "outline"},
    {"backflow", "trace_value_origin"},
    {"forwardflow", "trace_value_uses"},
    {"trace_path", "find_call_path"},
    {"profile", "symbol_overview"},
}};

// SORVO_TOOL_ALIASES, stripped, is anything but "0". Read on first use; the
// module reads it at import so later changes of the variable are not seen.
bool tool_aliases_on();

// The text of the whole-word tool-name pattern and its compiled form.
const std::string& tool_alias_pattern();
const re::Regex& tool_alias_re();

// The alias of a tool name, or empty when the tool has none.
std::string_view alias_of(std::string_view tool);
// The tool name of an alias, or empty when it is none.
std::string_view tool_of_alias(std::string_view alias);

// Every whole-word tool name replaced by its alias (nothing when aliasing is off).
std::string alias_text(std::string_view s);
// The tool's own name for an incoming alias when aliasing is on; else the name.
std::string_view canon_tool(std::string_view name);

// A copy with every string aliased and every object's string "name" mapped to
// its alias. Throws RecursionLimitError on nesting deeper than the host allows.
Value alias_schema(const Value& obj);
// The same over host objects (GIL held): lists and dicts are copied, strings
// aliased, every other object returned as it is. New reference, or nullptr
// with a Python error set; throws RecursionLimitError and PythonError.
PyObject* alias_schema_py(PyObject* obj);
// alias_text over a host object: the same object when nothing changes, a
// TypeError for a non-empty non-str while aliasing is on. New reference, or
// nullptr with a Python error set; throws PythonError.
PyObject* alias_text_py(PyObject* s);

}  // namespace sorvo::colloquy
