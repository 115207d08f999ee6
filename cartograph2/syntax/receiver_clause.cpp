/*
 * Tries the named children of a receiver clause in order, descending from each through its type
 * wrappers; the first to reach a `type_identifier` supplies both names.
 */
#include "cartograph2/syntax/receiver_clause.h"

#include "cartograph2/syntax/nodes.h"

namespace sorvo::cartograph2 {

using namespace nodes;

std::pair<std::optional<std::string>, std::optional<std::string>> receiver_type_name(TSNode recv_node,
                                                                                     std::string_view source) {
  std::pair<std::optional<std::string>, std::optional<std::string>> found;
  if (null(recv_node)) return found;
  grammar::Cursor c(recv_node);
  if (!ts_tree_cursor_goto_first_child(c.get())) return found;
  do {
    TSNode param = ts_tree_cursor_current_node(c.get());
    // In a do-while, `continue` still runs the loop condition, so the cursor moves on past
    // punctuation.
    if (!ts_node_is_named(param)) continue;
    TSNode cur = field(param, "type");
    if (null(cur)) cur = param;
    // Pointer markers and generic wrappers hold the named type one level down.
    for (int steps = 0; !null(cur) && !is(cur, "type_identifier") && steps < 8; ++steps) {
      // For `(s *List[T])` the pointer has no `type` field, so its first named child is taken; the
      // generic type below it has one, which leads to `List`.
      TSNode next = field(cur, "type");
      cur = null(next) ? ts_node_named_child(cur, 0) : next;
    }
    if (is(cur, "type_identifier")) {
      found.first = text(cur, source);
      if (TSNode name = field(param, "name"); !null(name)) found.second = text(name, source);
      return found;
    }
  } while (ts_tree_cursor_goto_next_sibling(c.get()));
  return found;
}

}  // namespace sorvo::cartograph2
