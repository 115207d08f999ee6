// Reading the per-file analysis records (plain Value objects) in the
// resolution passes: required keys fail with KeyError, optional ones read as
// empty, and the id forms every table shares.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/resolution/ordered.h"
#include "common/errors.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

using SymbolId = std::string;

// A required member; KeyError(key) when the record is no object or lacks it.
const Value& req(const Value& rec, std::string_view key);
// A required string member (TypeError when it is not a string).
const Str& req_str(const Value& rec, std::string_view key);
// A required list member (TypeError when it is not a list).
const Array& req_list(const Value& rec, std::string_view key);
// A value that must be a string (TypeError naming `what` otherwise).
const Str& as_str(const Value& v, std::string_view what);
// An optional member; nullptr when absent or null.
const Value* opt(const Value& rec, std::string_view key);
// The list under key, or an empty list when absent or null.
const Array& opt_list(const Value& rec, std::string_view key);
// The map under key, or nullptr when absent or null.
const Object* opt_map(const Value& rec, std::string_view key);
// A string member or nullptr when absent, null or not a string.
const Str* opt_str(const Value& rec, std::string_view key);

// The members the passes read of one raw call, found in one scan of it (the
// first of a repeated key, as Object::find); null when absent or when the
// call is no object. Pointers into the call: adding a member to it moves
// them.
struct CallMembers {
  Value* resolved = nullptr;
  Value* caller = nullptr;
  Value* callee = nullptr;
  Value* line = nullptr;
  Value* ambiguous = nullptr;
  Value* dropped = nullptr;  // _recv_dropped
  Value* indent = nullptr;
  Value* args = nullptr;
  explicit CallMembers(Value& call);
};
// req_str on a member found apart: KeyError(key) when it is null.
const Str& str_member(const Value* v, std::string_view key);
// req_list and opt_list on a member found apart (null: absent).
const Array& list_member(const Value* v, std::string_view key);
const Array& opt_list_member(const Value* v, std::string_view key);

// The members the structure walks read of one node, found in one scan of it
// (the first of a repeated key, as Object::find); null when absent or when
// the node is no object. Pointers into the node.
struct NodeMembers {
  const Value* name = nullptr;
  const Value* qualified_name = nullptr;
  const Value* type = nullptr;
  const Value* children = nullptr;
  const Value* parameters = nullptr;
  const Value* extends = nullptr;
  const Value* is_static = nullptr;  // _static
  explicit NodeMembers(const Value& node);
};

// Hashed lookups of one map's keys, first occurrence winning as in
// Object::find (which scans): for passes that look up many keys of one map.
// The map must outlive the index and hold still while it is used.
class KeyIndex {
 public:
  explicit KeyIndex(const Object* map);
  const Value* find(std::string_view key) const {
    if (!map_) return nullptr;
    const uint32_t pos = index_.find(hash_of(key), [&](uint32_t p) { return map_->items()[p].first == key; });
    return pos == PositionIndex::npos ? nullptr : &map_->items()[pos].second;
  }

 private:
  static uint32_t hash_of(std::string_view key) { return PositionIndex::mix(std::hash<std::string_view>{}(key)); }
  // Positions of the map's members, open-addressed: one block, no node per key.
  const Object* map_ = nullptr;
  PositionIndex index_;
};

// Calls each(token) for every maximal [A-Za-z_][A-Za-z0-9_]* run of `text`,
// left to right: the identifier tokens of an import statement. Bytes from
// 0x80 on never belong to a token, so no decoding is needed.
template <class Each>
void for_each_ascii_word(std::string_view text, Each&& each) {
  auto head = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto tail = [&](char c) { return head(c) || (c >= '0' && c <= '9'); };
  for (size_t i = 0; i < text.size();) {
    if (!head(text[i])) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && tail(text[j])) ++j;
    each(text.substr(i, j - i));
    i = j;
  }
}

// CSS rule nodes of python files: scopes of their own, never declarations
// that a call, base, reference, constructor or C++ owner may resolve to.
bool is_style_rule(std::string_view type);

// A symbol's id spelt into `out`, whose block is kept for the next one.
inline void spell_id(SymbolId& out, std::string_view path, std::string_view qualified_name) {
  out.assign(path).append("::").append(qualified_name);
}
// Whether id is the one spell_id makes of path and qualified_name.
inline bool id_spells(std::string_view id, std::string_view path, std::string_view qualified_name) {
  return id.size() == path.size() + 2 + qualified_name.size() && id.compare(0, path.size(), path) == 0 &&
         id.compare(path.size(), 2, "::") == 0 && id.compare(path.size() + 2, std::string_view::npos, qualified_name) == 0;
}
inline SymbolId make_id(std::string_view path, std::string_view qualified_name) {
  SymbolId id;
  id.reserve(path.size() + 2 + qualified_name.size());
  spell_id(id, path, qualified_name);
  return id;
}
inline SymbolId module_id(std::string_view path) { return make_id(path, "<module>"); }
// Whether every record's path is its own, holds no "::" and does not end in
// ':'. An id path::name then begins with its file's path and nothing else's,
// so ids made from two records never meet: tables keyed by such ids merge
// file by file without a lookup.
bool ids_name_their_file(const Array& results);
// id begins with path followed by "::".
inline bool id_in_file(std::string_view id, std::string_view path) {
  return id.size() >= path.size() + 2 && id.compare(0, path.size(), path) == 0 &&
         id.compare(path.size(), 2, "::") == 0;
}

// The language families that an unqualified project-wide match stays inside:
// python; javascript/typescript/tsx; java; csharp; c/cpp; go; ruby; rust.
// Any other language is a family of its own.
std::string_view language_family(std::string_view language);

}  // namespace sorvo::cartograph2::resolution
