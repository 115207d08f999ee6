// Ruby attr_accessor / attr_reader / attr_writer calls as getter and setter
// methods of the declaration that makes them.
#pragma once
#include <tree_sitter/api.h>

#include <string_view>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/syntax/syntax_view.h"

namespace sorvo::cartograph2 {

// Appends, for every symbol argument, a getter x and/or a setter x= Method
// (name_inferred, positioned at the symbol) to the innermost non-callable node
// containing the call, skipping names that node's children already use.
// `view` (optional): the SyntaxView of `root`'s tree, walked instead of the tree.
void attach_ruby_accessors(TSNode root, std::string_view source, StructureTree& tree,
                           const SyntaxView* view = nullptr);

}  // namespace sorvo::cartograph2
