// The C++ declaration tree, walked directly off the parse tree: namespaces
// transparent, out-of-line definitions kept where written, only record bodies
// entered.
#pragma once
#include <tree_sitter/api.h>

#include <string_view>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/syntax/syntax_view.h"

namespace sorvo::cartograph2 {

// `view` (optional): the SyntaxView of `root`'s tree, which the walk and every
// reader step through by node id; one is made when it is missing.
StructureTree build_cpp_structure(TSNode root, std::string_view source, std::string_view language,
                                  const SyntaxView* view = nullptr);

}  // namespace sorvo::cartograph2
