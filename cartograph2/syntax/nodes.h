// Helpers for code that reads tree-sitter nodes directly rather than through
// a SyntaxView.
#pragma once
#include <tree_sitter/api.h>

#include <cstring>
#include <string>
#include <string_view>

#include "common/grammar.h"
#include "common/text.h"

namespace sorvo::cartograph2::nodes {

inline bool null(TSNode n) { return ts_node_is_null(n); }
inline bool is(TSNode n, const char* type) { return !null(n) && std::strcmp(ts_node_type(n), type) == 0; }
inline TSNode field(TSNode n, const char* name) {
  if (null(n)) return TSNode{};
  return ts_node_child_by_field_name(n, name, static_cast<uint32_t>(std::strlen(name)));
}
// The node's bytes decoded as UTF-8 with U+FFFD for invalid sequences.
inline std::string text(TSNode n, std::string_view src) {
  return text::decode_utf8_replace(grammar::node_bytes(n, src));
}

}  // namespace sorvo::cartograph2::nodes
