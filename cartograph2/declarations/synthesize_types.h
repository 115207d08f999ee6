// Type definitions the structure extraction does not report: C structs,
// unions and enums with a body, Go type declarations, macros, type aliases
// and records, from the language's dialects rows.
#pragma once
#include <tree_sitter/api.h>

#include <string_view>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/syntax/syntax_view.h"

namespace sorvo::cartograph2 {

// New file-level nodes, in walk order, for every such definition whose start
// byte is not taken. Keys: name, qualified_name, type, start_line, end_line,
// start_byte, end_byte, children, then fields, extends (go), docstring.
// `view` (optional): the SyntaxView of `root`'s tree, so that each node's
// earlier siblings are read from it instead of scanned.
StructureTree synthesize_type_structures(TSNode root, std::string_view source, std::string_view language,
                                         const TakenStartBytes& taken_start_bytes, const SyntaxView* view = nullptr);

// The symbols of the nodes synthesize_type_structures visits on `view`'s
// grammar for `language` (past: ERROR nodes, asked by type name); none when
// the language has no such definitions.
SyntaxView::Kinds type_synthesis_kinds(const SyntaxView& view, std::string_view language);

}  // namespace sorvo::cartograph2
