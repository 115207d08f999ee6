// C++ member functions defined out of line (void Owner::m() {}): registered
// as members of their owner class when the evidence names one owner.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cartograph2/resolution/symbol_indexes.h"

namespace sorvo::cartograph2::resolution {

using PathSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// The owner class of bare name `name` for a definition in `file_path`: the
// first of that name in the file, else the only one in an included file,
// else the only one of the c/cpp family in the project; nullopt otherwise.
std::optional<SymbolId> _resolve_cpp_owner(std::string_view name, std::string_view file_path,
                                           const PathSet& include_files, const NameTable& top_level_classes);

// Re-parents every resolved out-of-line definition under its owner in
// `nodes` and enters it in `members_by_parent_and_name`. `asked`, when
// given, receives every owner name looked up in `top_level_classes`. The
// owners are looked up on `spread`'s workers.
void _associate_cpp_out_of_line(const Array& results, decltype(SymbolTables::nodes)& nodes,
                                decltype(SymbolTables::members_by_parent_and_name)& members_by_parent_and_name,
                                const NameTable& top_level_classes, NameSet* asked = nullptr,
                                const Spread& spread = {});

}  // namespace sorvo::cartograph2::resolution
