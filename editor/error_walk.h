// The two error-node walks, written once over any tree shape. A Tree adapter
// provides Node, is_error(n) (type "ERROR" or the missing flag), has_error(n)
// and each_child(n, f), where f returns true to stop the iteration. Subtrees
// whose has-error flag is clear are never entered.
#pragma once
#include <optional>
#include <vector>

#include "common/depth_guard.h"

namespace sorvo::editor {

template <class Tree>
std::optional<typename Tree::Node> first_error_node(Tree& t, const typename Tree::Node& n, DepthGuard& g) {
  DepthGuard::Enter enter(g);
  if (t.is_error(n)) return n;
  if (!t.has_error(n)) return std::nullopt;
  std::optional<typename Tree::Node> found;
  t.each_child(n, [&](const typename Tree::Node& c) {
    found = first_error_node(t, c, g);
    return found.has_value();
  });
  return found;
}

template <class Tree, class Out>
void all_error_nodes(Tree& t, const typename Tree::Node& n, Out&& out, DepthGuard& g) {
  DepthGuard::Enter enter(g);
  if (t.is_error(n)) {
    out(n);
    return;
  }
  if (!t.has_error(n)) return;
  t.each_child(n, [&](const typename Tree::Node& c) {
    all_error_nodes(t, c, out, g);
    return false;
  });
}

}  // namespace sorvo::editor
