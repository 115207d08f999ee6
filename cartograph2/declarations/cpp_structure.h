// The C++ declaration tree, walked directly off the parse tree: namespaces
// transparent, out-of-line definitions kept where written, only record bodies
// entered.
#pragma once
#include <tree_sitter/api.h>

#include <optional>
#include <string>
#include <string_view>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/syntax/syntax_view.h"

namespace sorvo::cartograph2 {

// `view` (optional): the SyntaxView of `root`'s tree, so that each node's
// earlier siblings are read from it instead of scanned.
StructureTree build_cpp_structure(TSNode root, std::string_view source, std::string_view language,
                                  const SyntaxView* view = nullptr);

// The declared name at the end of a definition's declarator chain (at most 16
// levels): an identifier, field_identifier, qualified_identifier,
// operator_name or destructor_name; absent otherwise.
std::optional<std::string> _cpp_def_name(TSNode node, std::string_view source);

}  // namespace sorvo::cartograph2
