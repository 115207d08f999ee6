/*
 * Looks up members of analysis records and checks their types, throwing KeyError for a missing
 * required key and TypeError for a wrong type. The readers that take a key search the record; the
 * member readers apply the same checks to pointers that CallMembers or NodeMembers gathered in one
 * scan. What comes back refers into the record itself, or to one shared empty list, so nothing is
 * copied and a change to the record may leave it dangling.
 */
#include "cartograph2/resolution/records.h"

#include <unordered_set>

namespace sorvo::cartograph2::resolution {

namespace {
// Gives the optional list readers something to refer to when there is no list.
const Array kEmptyList;
}

// A stored null counts as present here, so req_str and req_list answer it with TypeError, not
// KeyError.
const Value& req(const Value& rec, std::string_view key) {
  const Value* v = rec.get(key);
  if (!v) throw KeyError(std::string(key));
  return *v;
}

const Str& req_str(const Value& rec, std::string_view key) {
  const Value& v = req(rec, key);
  if (!v.is_string()) throw TypeError("'" + std::string(key) + "' must be a string");
  return v.as_string();
}

const Array& req_list(const Value& rec, std::string_view key) {
  const Value& v = req(rec, key);
  if (!v.is_array()) throw TypeError("'" + std::string(key) + "' must be a list");
  return v.as_array();
}

const Str& as_str(const Value& v, std::string_view what) {
  if (!v.is_string()) throw TypeError(std::string(what) + " must be a string");
  return v.as_string();
}

const Value* opt(const Value& rec, std::string_view key) {
  const Value* v = rec.get(key);
  return v && !v->is_null() ? v : nullptr;
}

const Array& opt_list(const Value& rec, std::string_view key) {
  const Value* v = opt(rec, key);
  if (!v) return kEmptyList;
  if (!v->is_array()) throw TypeError("'" + std::string(key) + "' must be a list");
  return v->as_array();
}

const Object* opt_map(const Value& rec, std::string_view key) {
  const Value* v = opt(rec, key);
  if (!v) return nullptr;
  if (!v->is_object()) throw TypeError("'" + std::string(key) + "' must be a map");
  return &v->as_object();
}

// Unlike opt_list and opt_map, a value of the wrong type does not throw: a number under the key
// reads as absent.
const Str* opt_str(const Value& rec, std::string_view key) {
  const Value* v = rec.get(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

CallMembers::CallMembers(Value& call) {
  if (!call.is_object()) return;
  for (auto& [key, v] : call.as_object().items()) {
    std::string_view k = key.view();
    Value** slot = nullptr;
    // The key's length rules out most candidates before any text is compared. A new member has to
    // go under the case of its exact length, as "_recv_dropped" does under 13.
    switch (k.size()) {
      case 4: slot = k == "line" ? &line : k == "args" ? &args : nullptr; break;
      case 6: slot = k == "caller" ? &caller : k == "callee" ? &callee : k == "indent" ? &indent : nullptr; break;
      case 8: slot = k == "resolved" ? &resolved : nullptr; break;
      case 9: slot = k == "ambiguous" ? &ambiguous : nullptr; break;
      case 13: slot = k == "_recv_dropped" ? &dropped : nullptr; break;
      default: break;
    }
    if (slot && !*slot) *slot = &v;
  }
}

const Str& str_member(const Value* v, std::string_view key) {
  if (!v) throw KeyError(std::string(key));
  if (!v->is_string()) throw TypeError("'" + std::string(key) + "' must be a string");
  return v->as_string();
}

const Array& list_member(const Value* v, std::string_view key) {
  if (!v) throw KeyError(std::string(key));
  if (!v->is_array()) throw TypeError("'" + std::string(key) + "' must be a list");
  return v->as_array();
}

const Array& opt_list_member(const Value* v, std::string_view key) {
  if (!v || v->is_null()) return kEmptyList;
  if (!v->is_array()) throw TypeError("'" + std::string(key) + "' must be a list");
  return v->as_array();
}

NodeMembers::NodeMembers(const Value& node) {
  if (!node.is_object()) return;
  for (const auto& [key, v] : node.as_object().items()) {
    std::string_view k = key.view();
    const Value** slot = nullptr;
    switch (k.size()) {
      case 4: slot = k == "name" ? &name : k == "type" ? &type : nullptr; break;
      case 7: slot = k == "extends" ? &extends : k == "_static" ? &is_static : nullptr; break;
      case 8: slot = k == "children" ? &children : nullptr; break;
      case 10: slot = k == "parameters" ? &parameters : nullptr; break;
      case 14: slot = k == "qualified_name" ? &qualified_name : nullptr; break;
      default: break;
    }
    if (slot && !*slot) *slot = &v;
  }
}

// A null map leaves the index empty, and find then answers null for every key.
KeyIndex::KeyIndex(const Object* map) : map_(map) {
  if (!map) return;
  const auto& items = map->items();
  index_.reserve(items.size());
  size_t count = 0;
  for (uint32_t pos = 0; pos < items.size(); ++pos) {
    const std::string_view key = items[pos].first;
    const uint32_t h = hash_of(key);
    // A repeat keeps the first.
    if (index_.find(h, [&](uint32_t p) { return items[p].first == key; }) == PositionIndex::npos)
      index_.insert(h, pos, ++count);
  }
}

bool ids_name_their_file(const Array& results) {
  std::unordered_set<std::string_view> paths;
  paths.reserve(results.size());
  for (const Value& r : results) {
    // A record without a path fails in the passes, in walk order.
    const Str* path = opt_str(r, "path");
    // With path "a::b", the id "a::b::c" could also be name "b::c" of file "a". With path "a:",
    // the id "a:::x" also begins with "a::", as ids of file "a" do. A repeated path would give two
    // records the same prefix.
    if (!path || path->find("::") != std::string_view::npos || (!path->empty() && path->view().back() == ':') ||
        !paths.insert(*path).second)
      return false;
  }
  return true;
}

bool is_style_rule(std::string_view type) { return type == "CssRule"; }

std::string_view language_family(std::string_view language) {
  if (language == "javascript" || language == "typescript" || language == "tsx") return "javascript";
  if (language == "c" || language == "cpp") return "c";
  // Hands back the caller's own view, so the result lives only as long as the text passed in.
  return language;
}

}  // namespace sorvo::cartograph2::resolution
