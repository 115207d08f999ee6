#include "cartograph2/resolution/import_tables.h"

#include "cartograph2/files/import_bindings.h"
#include "cartograph2/resolution/records.h"

namespace sorvo::cartograph2::resolution {

namespace {

// Runs `each` with the single resolved path (the record's text) and the
// parsed bindings of every import of a record that resolved to exactly one
// analysed file; `each` may take the bindings' strings.
template <class Each>
void for_each_pinned_import(const Value& rec, ImportBindingsParser parser, Each&& each) {
  for (const Value& imp : opt_list(rec, "imports")) {
    const Array& resolved = opt_list(imp, "resolved");
    if (resolved.size() != 1) continue;
    ImportBindings b = parser(req_str(imp, "source"));
    each(as_str(resolved[0], "a resolved path").view(), b);
  }
}

}  // namespace

ImportTables build_import_tables(const Array& results) {
  // One parse of each import serves both tables.
  ImportTables out;
  for (const Value& rec : results) {
    ImportBindingsParser parser = import_bindings_parser(req_str(rec, "language"));
    if (!parser) continue;
    OrderedMap<std::string, std::string> aliases;
    OrderedMap<std::string, Binding> bindings;
    for_each_pinned_import(rec, parser, [&](std::string_view target, ImportBindings& b) {
      if (b.alias && !b.alias->empty()) aliases.set(std::move(*b.alias), std::string(target));
      for (auto& [local, imported] : b.names) bindings.set(std::move(local), Binding{std::string(target), std::move(imported)});
    });
    if (aliases.empty() && bindings.empty()) continue;
    const Str& path = req_str(rec, "path");
    if (!aliases.empty()) out.module_aliases.set(path.str(), std::move(aliases));
    if (!bindings.empty()) out.name_bindings.set(path.str(), std::move(bindings));
  }
  return out;
}

ModuleAliases build_module_aliases(const Array& results) { return build_import_tables(results).module_aliases; }

NameBindings build_name_bindings(const Array& results) { return build_import_tables(results).name_bindings; }

}  // namespace sorvo::cartograph2::resolution
