// The files each C and C++ file includes, as import resolution resolved them,
// and the files one reaches through its includes: what the preprocessor lets
// that file see of the others (their macros, their static functions).
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cartograph2/resolution/symbol_indexes.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// c / cpp record path -> its resolved include paths, in import order.
using IncludeGraph = std::unordered_map<std::string, std::vector<std::string>, StringHash, std::equal_to<>>;

IncludeGraph build_include_graph(const Array& results);

// Every file `path` reaches through its includes, transitively.
NameSet include_reach(const IncludeGraph& graph, std::string_view path);

// A C or C++ header by its extension (.h, .hh, .hpp, .hxx, .h++).
bool is_header_path(std::string_view path);

}  // namespace sorvo::cartograph2::resolution
