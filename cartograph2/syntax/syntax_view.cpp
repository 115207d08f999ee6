#include "cartograph2/syntax/syntax_view.h"

#include "cartograph2/syntax/internal.h"

namespace sorvo::cartograph2 {

SyntaxView::SyntaxView(TSNode root, std::string_view source) : src_(source) {
  if (ts_node_is_null(root)) return;
  lang_ = ts_tree_language(root.tree);
  auto add = [&](TSNode n, Id parent, TSFieldId field) {
    Id id = static_cast<Id>(nodes_.size());
    nodes_.push_back({n, parent, kNone, kNone, 0, ts_node_symbol(n), field, ts_node_is_named(n)});
    return id;
  };
  grammar::Cursor cursor(root);
  TSTreeCursor* c = cursor.get();
  Id cur = add(root, kNone, 0);
  // tree-sitter gives an ERROR node no fields, whatever its hidden children
  // held; the cursor would still report them.
  auto field_in = [&](Id parent) {
    return ts_node_symbol(nodes_[parent].node) == static_cast<TSSymbol>(-1) ? TSFieldId(0)
                                                                          : ts_tree_cursor_current_field_id(c);
  };
  while (true) {
    if (ts_tree_cursor_goto_first_child(c)) {
      Id child = add(ts_tree_cursor_current_node(c), cur, field_in(cur));
      nodes_[cur].first_child = child;
      nodes_[cur].child_count = 1;
      cur = child;
      continue;
    }
    // No children: move to the next sibling, climbing as far as needed.
    while (!ts_tree_cursor_goto_next_sibling(c)) {
      if (!ts_tree_cursor_goto_parent(c)) return;
      cur = nodes_[cur].parent;
    }
    Id parent = nodes_[cur].parent;
    Id sib = add(ts_tree_cursor_current_node(c), parent, field_in(parent));
    nodes_[cur].next_sibling = sib;
    ++nodes_[parent].child_count;
    cur = sib;
  }
}

SyntaxView::Id SyntaxView::lent_field(Id i, TSFieldId f) const {
  TSNode want = ts_node_child_by_field_id(nodes_[i].node, f);
  if (ts_node_is_null(want)) return kNone;
  // A descendant of i: after i in pre-order, where start bytes never decrease.
  uint32_t at = ts_node_start_byte(want);
  for (Id d = i + 1; d < nodes_.size() && ts_node_start_byte(nodes_[d].node) <= at; ++d)
    if (ts_node_eq(nodes_[d].node, want)) return d;
  return kNone;
}

}  // namespace sorvo::cartograph2

namespace sorvo::cartograph2::syntax {

std::string cap_with(std::string s, size_t cap, std::string_view mark) {
  // Byte length bounds the code point count from above.
  if (s.size() <= cap || text::cp_count(s) <= cap) return s;
  std::string out(text::cp_prefix(s, cap));
  out += mark;
  return out;
}

}  // namespace sorvo::cartograph2::syntax
