// Small tree-sitter helpers shared by the scanners.
#pragma once

#include <tree_sitter/api.h>

#include <cstring>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/grammar.h"
#include "common/text.h"

namespace sorvo::pagehook {

using grammar::Cursor;
using grammar::node_text;

// Calls f(child) for each direct child, named and anonymous, in order; f
// returns false to stop early.
template <class F>
void each_child(TSNode n, F&& f) {
  Cursor c(n);
  if (!ts_tree_cursor_goto_first_child(c.get())) return;
  do {
    if (!f(ts_tree_cursor_current_node(c.get()))) return;
  } while (ts_tree_cursor_goto_next_sibling(c.get()));
}

inline bool is_type(TSNode n, const char* type) { return std::strcmp(ts_node_type(n), type) == 0; }

// The first direct child of the given type, or a null node.
inline TSNode first_child_of_type(TSNode n, const char* type) {
  TSNode found{};
  each_child(n, [&](TSNode c) {
    if (is_type(c, type)) { found = c; return false; }
    return true;
  });
  return found;
}

inline long long start_row(TSNode n) { return static_cast<long long>(ts_node_start_point(n).row); }
inline long long end_row(TSNode n) { return static_cast<long long>(ts_node_end_point(n).row); }

}  // namespace sorvo::pagehook

namespace sorvo::pagehook {

// Parses or throws: a missing grammar reaches the caller as an error.
inline grammar::TreePtr parse_or_throw(const char* key, std::string_view source) {
  grammar::TreePtr tree = grammar::parse(key, source);
  if (!tree) throw ValueError(std::string("cannot parse with the ") + key + " grammar: " + grammar::status(key));
  return tree;
}

}  // namespace sorvo::pagehook
