#include "cartograph2/syntax/syntax_view.h"

#include <algorithm>

#include "cartograph2/syntax/internal.h"
#include "common/depth_guard.h"
#include "common/errors.h"

namespace sorvo::cartograph2 {

void SyntaxView::check_walk_depth() const {
  if (max_depth_ >= static_cast<uint32_t>(host_recursion_limit())) throw RecursionLimitError();
}

SyntaxView::SyntaxView(TSNode root, std::string_view source) : src_(source) {
  if (ts_node_is_null(root)) return;
  lang_ = ts_tree_language(root.tree);
  // Source files hold about one visible node per five or six bytes: no
  // growth step for most files, instead of a dozen copies of a large table.
  nodes_.reserve(source.size() / 4 + 16);
  // Visible child counts are stored on every node, so the walk asks the
  // cursor only for moves that exist: no failing first-child or next-sibling
  // calls, which cost as much as the successful ones.
  auto add = [&](TSNode n, Id parent, TSFieldId field) {
    Id id = static_cast<Id>(nodes_.size());
    nodes_.push_back({n, parent, kNone, kNone, kNone, ts_node_child_count(n), ts_node_end_byte(n),
                      ts_node_symbol(n), field, ts_node_is_named(n)});
    return id;
  };
  grammar::Cursor cursor(root);
  TSTreeCursor* c = cursor.get();
  Id cur = add(root, kNone, 0);
  // tree-sitter gives an ERROR node no fields, whatever its hidden children
  // held; the cursor would still report them.
  auto field_in = [&](Id parent) {
    return nodes_[parent].symbol == static_cast<TSSymbol>(-1) ? TSFieldId(0) : ts_tree_cursor_current_field_id(c);
  };
  // Per open ancestor, how many of its children are still to come.
  std::vector<uint32_t> left;
  left.reserve(64);
  while (true) {
    uint32_t count = nodes_[cur].child_count;
    if (count && ts_tree_cursor_goto_first_child(c)) {
      Id child = add(ts_tree_cursor_current_node(c), cur, field_in(cur));
      nodes_[cur].first_child = child;
      left.push_back(count - 1);
      if (left.size() > max_depth_) max_depth_ = static_cast<uint32_t>(left.size());
      cur = child;
      continue;
    }
    // No children: move to the next sibling, climbing as far as needed.
    while (left.empty() || left.back() == 0 || !ts_tree_cursor_goto_next_sibling(c)) {
      if (left.empty()) return;
      left.pop_back();
      ts_tree_cursor_goto_parent(c);
      cur = nodes_[cur].parent;
    }
    --left.back();
    Id parent = nodes_[cur].parent;
    Id sib = add(ts_tree_cursor_current_node(c), parent, field_in(parent));
    nodes_[cur].next_sibling = sib;
    nodes_[sib].prev_sibling = cur;
    cur = sib;
  }
}

void SyntaxView::index_kinds(Kinds chosen) {
  chosen_ = std::move(chosen);
  indexed_.clear();
  const uint8_t* b = chosen_.bits.data();
  const size_t n = chosen_.bits.size();
  const bool past = chosen_.past;
  const Entry* e = nodes_.data();
  const Id size = static_cast<Id>(nodes_.size());
  if (chosen_.note_anonymous_parents) {
    bool anonymous_parents = false;
    for (Id i = 0; i < size; ++i) {
      const TSSymbol s = e[i].symbol;
      if (s < n ? b[s] != 0 : past) indexed_.push_back(i);
      anonymous_parents |= !e[i].named && e[i].child_count;
    }
    anonymous_parents_ = anonymous_parents;
  } else {
    for (Id i = 0; i < size; ++i) {
      const TSSymbol s = e[i].symbol;
      if (s < n ? b[s] != 0 : past) indexed_.push_back(i);
    }
  }
  indexed_ready_ = true;
}

bool SyntaxView::covers(const std::vector<uint8_t>& bits, bool past) const {
  if (!indexed_ready_ || (past && !chosen_.past)) return false;
  const size_t have = chosen_.bits.size();
  const uint8_t* c = chosen_.bits.data();
  uint8_t missing = 0;
  for (size_t s = 0; s < bits.size(); ++s) missing |= uint8_t(bits[s] != 0) & (s < have ? uint8_t(c[s] == 0) : uint8_t(!chosen_.past));
  return missing == 0;
}

SyntaxView::Id SyntaxView::find(TSNode n) const {
  if (ts_node_is_null(n) || nodes_.empty() || n.tree != nodes_[0].node.tree) return kNone;
  uint32_t at = ts_node_start_byte(n);
  auto it = std::lower_bound(nodes_.begin(), nodes_.end(), at,
                             [](const Entry& e, uint32_t b) { return ts_node_start_byte(e.node) < b; });
  for (; it != nodes_.end() && ts_node_start_byte(it->node) == at; ++it)
    if (it->node.id == n.id) return static_cast<Id>(it - nodes_.begin());
  return kNone;
}

SyntaxView::Id SyntaxView::descendant_for_byte_range(uint32_t start, uint32_t end) const {
  if (nodes_.empty()) return kNone;
  // An empty range can touch two siblings; tree-sitter's tie-break decides.
  if (start >= end) return find(ts_node_descendant_for_byte_range(nodes_[0].node, start, end));
  // Siblings never overlap, so a non-empty range has one deepest visible
  // container, and it is an ancestor of (or is) the last node in pre-order
  // that starts at or before `start`: climb from there to the first node
  // reaching `end`.
  auto it = std::upper_bound(nodes_.begin(), nodes_.end(), start,
                             [](uint32_t b, const Entry& e) { return b < ts_node_start_byte(e.node); });
  if (it == nodes_.begin()) return 0;
  for (Id i = static_cast<Id>(it - nodes_.begin() - 1); i != kNone; i = nodes_[i].parent)
    if (i == 0 || nodes_[i].end >= end) return i;
  return 0;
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
