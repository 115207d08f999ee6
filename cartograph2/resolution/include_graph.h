// The files each C and C++ file includes, as import resolution resolved them,
// and the files one reaches through its includes: what the preprocessor lets
// that file see of the others (their macros, their static functions).
#pragma once
#include <optional>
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

// The same set, walked on the first question: most files never ask.
class IncludeReach {
 public:
  IncludeReach(const IncludeGraph& graph, std::string_view path) : graph_(graph), path_(path) {}
  bool contains(std::string_view file) const {
    if (!reach_) reach_ = include_reach(graph_, path_);
    return reach_->contains(file);
  }

 private:
  const IncludeGraph& graph_;
  std::string path_;
  mutable std::optional<NameSet> reach_;
};

// A C or C++ header by its extension (.h, .hh, .hpp, .hxx, .h++).
bool is_header_path(std::string_view path);

}  // namespace sorvo::cartograph2::resolution
