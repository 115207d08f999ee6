// Per-file import tables: whole-module aliases and individually bound names,
// from the imports that resolved to exactly one analysed file.
#pragma once
#include <string>

#include "cartograph2/resolution/ordered.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// file path -> alias -> imported file path.
using ModuleAliases = OrderedMap<std::string, OrderedMap<std::string, std::string>>;

struct Binding {
  std::string path;  // the imported file
  std::string name;  // the name that file declares
};
// file path -> local name -> (imported file path, imported name).
using NameBindings = OrderedMap<std::string, OrderedMap<std::string, Binding>>;

// Both read the language tables' bindings parsers (file analysis's import
// tables must be loaded).
ModuleAliases build_module_aliases(const Array& results);
NameBindings build_name_bindings(const Array& results);
// Both tables at once, as the two builders make them.
struct ImportTables {
  ModuleAliases module_aliases;
  NameBindings name_bindings;
};
ImportTables build_import_tables(const Array& results);

}  // namespace sorvo::cartograph2::resolution
