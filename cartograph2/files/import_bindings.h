// The local names one import statement binds: a whole-module alias and/or
// individual (local name, imported name) pairs, read from its raw text.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvo::cartograph2 {

struct ImportBindings {
  std::optional<std::string> alias;                        // null: no whole-module name
  std::vector<std::pair<std::string, std::string>> names;  // (local, imported), statement order
};

ImportBindings parse_python_import(std::string_view source);
ImportBindings parse_js_import(std::string_view source);
ImportBindings parse_rust_import(std::string_view source);
// The pairs of a JS brace list ("{ a, b as c }" or a destructuring pattern).
std::vector<std::pair<std::string, std::string>> parse_js_brace(std::string_view brace);

using ImportBindingsParser = ImportBindings (*)(std::string_view);
// The parser the language's IMPORT_CONFIG "bindings" tag names, or nullptr.
// Needs ensure_files_tables_loaded().
ImportBindingsParser import_bindings_parser(std::string_view language);

}  // namespace sorvo::cartograph2
