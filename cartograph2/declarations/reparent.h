// The two primitives of the passes that move nodes or look for the node that
// encloses a syntax node.
#pragma once
#include <tree_sitter/api.h>

#include <cstdint>
#include <string_view>

#include "cartograph2/declarations/structure_node.h"

namespace sorvo::cartograph2 {

// qualified_name = prefix + "." + name (name alone for an empty prefix), and
// every descendant rebuilt the same way from its parent's new name.
void requalify(sorvo::Value& item, std::string_view prefix);

// The last node, in a depth-first walk of the live tree that descends only
// into containing nodes, whose [start_byte, end_byte] holds [start, end]
// (both bounds inclusive); nullptr when none. Nodes without byte keys are
// skipped with their subtrees. The pointer is valid until the tree changes.
sorvo::Value* innermost_container(StructureTree& tree, int64_t start, int64_t end);
inline sorvo::Value* innermost_container(StructureTree& tree, TSNode n) {
  return innermost_container(tree, ts_node_start_byte(n), ts_node_end_byte(n));
}

}  // namespace sorvo::cartograph2
