// The external-call table: every call that did not become an edge site, one
// entry per callee text per scope, either external (a library or built-in
// call) or "unresolved" with the reason it stayed so.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cartograph2/files/call_rows.h"
#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/position_index.h"

#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// The most entries one scope receives. (The module start-up binds the same
// value on the host module.)
inline constexpr size_t CALLS_MAX_PER_SCOPE = 40;

// Returns (table: scope id -> ExternalCall list, an always empty map) and
// removes `calls` from every record. Must follow the call-edge pass, whose
// marks it reads, and precede the scope-table pass (it reads `_scope_defs`).
std::pair<Object, Object> build_external_calls(Array& results);

// One record's (scope id, ExternalCall list) pairs in table order, from its
// calls held apart (whose members its entries take). Reads only that record.
// The ids are the table's own keys: a merge moves them, on whatever thread,
// and neither copies nor frees them.
using ExternalFragment = std::vector<std::pair<Key, Array>>;
ExternalFragment external_calls_of(const Value& record, FileCalls& calls);
// The same on the calls the record holds, which it removes.
ExternalFragment _external_calls_for_file(Value& record);

// The table the fragments of the records make, merged in walk order (a
// repeated scope id keeps its first place and takes the later list).
struct ExternalCallTable {
  Object table;
  void merge(ExternalFragment&& fragment);

  ExternalCallTable() = default;
  // The index reads the table in place.
  ExternalCallTable(const ExternalCallTable&) = delete;
  ExternalCallTable& operator=(const ExternalCallTable&) = delete;

 private:
  // Object::set scans every key and the table holds one key per scope of the
  // project, so the positions are indexed here, hashed through the table's
  // own keys (each id is held once).
  struct KeyOf {
    const Object* table;
    std::string_view operator()(size_t i) const { return table->items()[i].first.view(); }
  };
  KeyedPositions<std::string_view, KeyOf, std::hash<std::string_view>> pos_{KeyOf{&table}};
};

// str.isupper() of one code point: an uppercase letter or another character
// of Unicode upper case.
bool is_upper_char(char32_t c);

}  // namespace sorvo::cartograph2::resolution
