// Go methods filed under the top-level item their receiver type names.
#pragma once
#include <tree_sitter/api.h>

#include <string_view>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/syntax/syntax_view.h"

namespace sorvo::cartograph2 {

// Moves each top-level item whose start byte is a receiver method's under the
// top-level item named like the receiver type, requalified, with _recv set to
// the receiver variable; then sorts every top-level item's children by
// start_byte. Receiver methods themselves are never owners (two methods named
// after each other's receiver types would otherwise own each other and drop
// out of the tree). Nothing happens for a language without a
// RECEIVER_METHOD_NODES row. True when some item took a _recv.
// `view` (optional): the SyntaxView of `root`'s tree, walked instead of the tree.
bool attach_receiver_methods(TSNode root, std::string_view source, std::string_view language, StructureTree& tree,
                             const SyntaxView* view = nullptr);

}  // namespace sorvo::cartograph2
