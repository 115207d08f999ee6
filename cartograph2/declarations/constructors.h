// Constructors (java, csharp) as Method children of their enclosing node.
#pragma once
#include <tree_sitter/api.h>

#include <string_view>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/syntax/syntax_view.h"

namespace sorvo::cartograph2 {

// Appends each constructor of the language's SYNTH_CTOR_NODES type whose start
// byte is not taken under the innermost node containing it (none: dropped),
// and adds its start byte to the set. Keys: name, qualified_name, type,
// start_line, end_line, start_byte, end_byte, children, then parameters,
// signature, param_defaults, docstring.
// `view` (optional): the SyntaxView of `root`'s tree, so that each node's
// earlier siblings are read from it instead of scanned.
void attach_constructors(TSNode root, std::string_view source, std::string_view language, StructureTree& tree,
                         TakenStartBytes& taken_start_bytes, const SyntaxView* view = nullptr);

}  // namespace sorvo::cartograph2
