// Top-level items that lie inside another node, moved under it.
#pragma once
#include "cartograph2/declarations/structure_node.h"

namespace sorvo::cartograph2 {

// Smallest first, each top-level item moves under the innermost node (at any
// depth, outside its own subtree) whose span strictly contains it, and is
// requalified; then every children list is sorted by start_byte (stable).
void _renest_contained_items(StructureTree& tree);

// The same, then the top-level list too is sorted by start_byte (stable),
// from the spans the re-nesting read.
void renest_and_sort(StructureTree& tree);

}  // namespace sorvo::cartograph2
