// What an edit did to the code graph: call edges and symbols that appeared or
// vanished, and module-level bindings and CSS declarations whose value changed,
// appeared or vanished, compared between the enriched maps before and after.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.h"

namespace sorvo::editor {

// The three parts of an enriched map the diff reads.
struct MapFacts {
  std::vector<std::pair<std::string, std::string>> edges;  // (caller, callee), duplicates allowed
  std::vector<std::string> symbols;                        // symbol ids
  struct Scope {
    std::string id;
    // Each bound name with the rhs of its last entry (nullopt: the list was empty).
    std::vector<std::pair<std::string, std::optional<std::string>>> names;
  };
  std::vector<Scope> defs;  // in table order
};

// The record: the non-empty keys among edges_added, edges_removed,
// symbols_added, symbols_removed, values_changed, constants_added and
// constants_removed (each list cut to `cap` entries, as a slice would), else
// the no-change note.
Value static_diff(const MapFacts& before, const MapFacts& after, long long cap = 10);

// The id's text after its last backslash, then after its last slash.
std::string short_id(std::string_view id);

}  // namespace sorvo::editor
