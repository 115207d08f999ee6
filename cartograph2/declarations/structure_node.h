// A file's declaration tree: StructureNode records as sorvo::Value objects
// whose keys keep the order in which their writer added them. The internal
// keys start_byte, end_byte, _recv, _static and _impl ride on the nodes through
// every pass; only the written copy (strip_internal_fields) drops them.
//
// Until uid tagging, qualified names are untagged paths of bare names joined
// by ".". Every pass works in place on the one top-level list of the file.
#pragma once
#include <tree_sitter/api.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cartograph2/syntax/syntax_view.h"
#include "common/value.h"

namespace sorvo::cartograph2 {

// The file's top-level list of StructureNode objects.
using StructureTree = sorvo::Array;

// Start bytes of the nodes the tree held right after it was built: a set
// open-addressed in one block, filled once per file and then asked for each
// candidate a pass would add.
class TakenStartBytes {
 public:
  void reserve(size_t n) {
    size_t want = 16;
    while (want * 3 < n * 4 + 4) want <<= 1;
    if (want > slots_.size()) rehash(want);
  }
  bool contains(int64_t s) const {
    if (s == kEmpty) return has_empty_;
    if (slots_.empty()) return false;
    for (size_t i = slot_of(s);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == s) return true;
      if (slots_[i] == kEmpty) return false;
    }
  }
  void insert(int64_t s) {
    if (s == kEmpty) {
      has_empty_ = true;
      return;
    }
    if ((size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    if (place(s)) ++size_;
  }

 private:
  static constexpr int64_t kEmpty = INT64_MIN;
  size_t slot_of(int64_t s) const {
    return static_cast<size_t>((static_cast<uint64_t>(s) * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
  }
  // False when s was there already.
  bool place(int64_t s) {
    for (size_t i = slot_of(s);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == s) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = s;
        return true;
      }
    }
  }
  void rehash(size_t n) {
    std::vector<int64_t> old = std::move(slots_);
    slots_.assign(n, kEmpty);
    for (int64_t s : old)
      if (s != kEmpty) place(s);
  }
  std::vector<int64_t> slots_;
  size_t size_ = 0;
  bool has_empty_ = false;
};

// The node types that count as callables; every other type is a container.
inline bool is_function_kind(std::string_view type) { return type == "Function" || type == "Method"; }

namespace node {

// The first member named `key` (a literal), as get() finds it: the length is
// compared before any byte and the bytes with a fixed-size compare, with no
// call per member.
template <size_t N>
inline const sorvo::Value* member(const sorvo::Value& n, const char (&key)[N]) {
  if (!n.is_object()) return nullptr;
  for (const auto& [k, v] : n.as_object().items())
    if (k.size() == N - 1 && std::memcmp(k.data(), key, N - 1) == 0) return &v;
  return nullptr;
}
template <size_t N>
inline sorvo::Value* member(sorvo::Value& n, const char (&key)[N]) {
  return const_cast<sorvo::Value*>(member(std::as_const(n), key));
}

inline const sorvo::Str* str(const sorvo::Value& n, std::string_view key) {
  const sorvo::Value* v = n.get(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}
template <size_t N>
inline const sorvo::Str* str(const sorvo::Value& n, const char (&key)[N]) {
  const sorvo::Value* v = member(n, key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}
inline std::optional<int64_t> integer(const sorvo::Value& n, std::string_view key) {
  const sorvo::Value* v = n.get(key);
  if (v && v->is_int()) return v->as_int();
  return std::nullopt;
}
template <size_t N>
inline std::optional<int64_t> integer(const sorvo::Value& n, const char (&key)[N]) {
  const sorvo::Value* v = member(n, key);
  if (v && v->is_int()) return v->as_int();
  return std::nullopt;
}
inline std::string_view type(const sorvo::Value& n) {
  const sorvo::Str* s = str(n, "type");
  return s ? std::string_view(*s) : std::string_view();
}
inline bool is_callable(const sorvo::Value& n) { return is_function_kind(type(n)); }
inline std::string_view name(const sorvo::Value& n) {
  const sorvo::Str* s = str(n, "name");
  return s ? std::string_view(*s) : std::string_view();
}
inline std::string_view qualified_name(const sorvo::Value& n) {
  const sorvo::Str* s = str(n, "qualified_name");
  return s ? std::string_view(*s) : std::string_view();
}
// The node's children list, or nullptr when it has none (or it is not a list).
inline sorvo::Array* children(sorvo::Value& n) {
  sorvo::Value* v = member(n, "children");
  return v && v->is_array() ? &v->as_array() : nullptr;
}
inline const sorvo::Array* children(const sorvo::Value& n) {
  const sorvo::Value* v = member(n, "children");
  return v && v->is_array() ? &v->as_array() : nullptr;
}
// The children list, created empty (appended last) when missing.
inline sorvo::Array& ensure_children(sorvo::Value& n) {
  sorvo::Value* v = member(n, "children");
  if (v && v->is_array()) return v->as_array();
  return n.as_object().set("children", sorvo::Array{}).as_array();
}
// The node's start_byte and end_byte, when both are integers, read in one
// pass over its members (each key's first occurrence, as get() finds it).
inline bool byte_span(const sorvo::Value& n, int64_t& start, int64_t& end) {
  if (!n.is_object()) return false;
  const sorvo::Value* a = nullptr;
  const sorvo::Value* b = nullptr;
  for (const auto& [k, v] : n.as_object().items()) {
    std::string_view key = k.view();
    if (!a && key == "start_byte")
      a = &v;
    else if (!b && key == "end_byte")
      b = &v;
    else
      continue;
    if (a && b) break;
  }
  if (!a || !b || !a->is_int() || !b->is_int()) return false;
  start = a->as_int();
  end = b->as_int();
  return true;
}
inline bool flag(const sorvo::Value& n, std::string_view key) {
  const sorvo::Value* v = n.get(key);
  return v && v->is_bool() && v->as_bool();
}
template <size_t N>
inline bool flag(const sorvo::Value& n, const char (&key)[N]) {
  const sorvo::Value* v = member(n, key);
  return v && v->is_bool() && v->as_bool();
}

}  // namespace node

// The signature rule shared by every callable writer: a signature is kept only
// when it is non-empty and, with its spaces removed, differs from
// "(" + names joined by "," + ")" (no names counting as an empty list).
bool signature_tells_more(std::string_view signature, const std::vector<std::string>* names);
bool signature_tells_more(std::string_view signature, const sorvo::Array* names);

// start_line, end_line (1-based), start_byte and end_byte of n, in that order.
void push_span(sorvo::Object& o, TSNode n);
void push_span(sorvo::Object& o, const SyntaxView& view, SyntaxView::Id n);

// Stable-sorts nodes by start_byte (nodes without one last), each key read
// once; a list already in order is left as it is.
void stable_sort_by_start(sorvo::Array& nodes);
// The same with each node's key known: keyed[i] is (start_byte or INT64_MAX, i)
// for nodes[i]; keyed is reordered.
void stable_sort_by_keys(sorvo::Array& nodes, std::vector<std::pair<int64_t, size_t>>& keyed);
// A callable's parameter facts, in this order: parameters, signature (when it
// tells more) and param_defaults (when not empty).
void push_parameter_facts(sorvo::Object& o, TSNode n, std::string_view source, std::string_view language,
                          const SyntaxView* view = nullptr);
// The same, read off the file's view by node id.
void push_parameter_facts(sorvo::Object& o, const SyntaxView& view, SyntaxView::Id n, std::string_view language);

}  // namespace sorvo::cartograph2
