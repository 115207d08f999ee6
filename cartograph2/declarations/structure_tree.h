// The first declaration tree of a parsed file (every language but cpp), from
// the structure items of common/lang_pack.h, and the file's module summary.
#pragma once
#include <tree_sitter/api.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/lang_pack.h"

namespace sorvo::cartograph2 {

// One StructureNode per item kept, in the items' order, children nested.
// Each item's syntax node is the smallest node of `root` spanning its bytes
// (the parent when that is a leaf); names are corrected and facts read off
// it. A null `root` finds no node: lines and bytes then come from the item's
// span and no fact is read. Key order: name, qualified_name, type,
// start_line, end_line, start_byte, end_byte, children, then name_inferred,
// _static, parameters, signature, param_defaults, returns, extends, _impl,
// fields, decorators, docstring as they apply. Needs the dialects tables.
// `view`, the SyntaxView of `root`'s tree when the caller holds one, makes
// each node lookup logarithmic in the file instead of a scan of sibling lists.
StructureTree build_structure_tree(const std::vector<lang_pack::StructureItem>& items, TSNode root,
                                   std::string_view source, std::string_view language,
                                   std::string_view prefix = {}, const SyntaxView* view = nullptr);

// The file's summary: a python file's leading docstring, or the comment block
// that opens a file of any other language; absent when there is none.
std::optional<std::string> extract_module_doc(TSNode root, std::string_view source, std::string_view language);
// The same, read from the SyntaxView of `root`'s tree.
std::optional<std::string> extract_module_doc(const SyntaxView& view, TSNode root, std::string_view source,
                                              std::string_view language);

}  // namespace sorvo::cartograph2
