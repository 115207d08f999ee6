// Function expressions the structure extraction does not report, named by
// their own name or by their binding.
#pragma once
#include <tree_sitter/api.h>

#include <string_view>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/syntax/syntax_view.h"

namespace sorvo::cartograph2 {

// New file-level "Function" nodes for the language's SYNTH_FN_NODES types
// whose start byte is not taken and that have a name. Keys: name,
// qualified_name, type, name_inferred, start_line, end_line, start_byte,
// end_byte, children, then parameters, signature, param_defaults.
// `view` (optional): the SyntaxView of `root`'s tree, walked instead of the tree.
StructureTree synthesize_function_expressions(TSNode root, std::string_view source, std::string_view language,
                                              const TakenStartBytes& taken_start_bytes,
                                              const SyntaxView* view = nullptr);

}  // namespace sorvo::cartograph2
