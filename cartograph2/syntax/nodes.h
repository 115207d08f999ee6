// Helpers for code that reads tree-sitter nodes directly rather than through
// a SyntaxView.
#pragma once
#include <tree_sitter/api.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/grammar.h"

namespace sorvo::cartograph2::nodes {

inline bool null(TSNode n) { return ts_node_is_null(n); }
inline bool is(TSNode n, const char* type) { return !null(n) && std::strcmp(ts_node_type(n), type) == 0; }
inline TSNode field(TSNode n, const char* name) {
  if (null(n)) return TSNode{};
  return grammar::child_by_field(n, name);
}
// The node's bytes decoded as UTF-8 with U+FFFD for invalid sequences.
inline std::string text(TSNode n, std::string_view src) { return grammar::node_text(n, src); }
inline bool same_node(TSNode a, TSNode b) { return a.id == b.id && a.tree == b.tree; }

// Calls f(child) for every child (named and anonymous) in order until f
// returns false. Reads with a cursor: ts_node_child(i) is linear in i.
template <class F>
void for_children(TSNode n, F&& f) {
  if (ts_node_child_count(n) == 0) return;
  grammar::Cursor c(n);
  if (!ts_tree_cursor_goto_first_child(c.get())) return;
  do {
    if (!f(ts_tree_cursor_current_node(c.get()))) return;
  } while (ts_tree_cursor_goto_next_sibling(c.get()));
}

template <class F>
void for_named_children(TSNode n, F&& f) {
  for_children(n, [&](TSNode c) { return !ts_node_is_named(c) || f(c); });
}

inline std::vector<TSNode> named_children(TSNode n) {
  std::vector<TSNode> out;
  for_named_children(n, [&](TSNode c) {
    out.push_back(c);
    return true;
  });
  return out;
}

}  // namespace sorvo::cartograph2::nodes
