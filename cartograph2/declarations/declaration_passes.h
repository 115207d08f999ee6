// The declaration passes of one file, in their fixed order: the first tree
// (direct for cpp, else from the structure items), synthesized types and
// function expressions, constructors, receiver methods, the rust passes, ruby
// accessors, re-nesting, the top-level sort by start_byte and uid tagging.
#pragma once
#include <tree_sitter/api.h>

#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/declarations/uid_tags.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/lang_pack.h"

namespace sorvo::cartograph2 {

struct DeclarationTree {
  StructureTree tree;                     // tagged, internal keys still on
  UidMap uid_map;                         // what tagging returned, when asked for
  std::vector<std::string> impl_orphans;  // rust orphan impls, tagged names
  bool has_receivers = false;             // whether any node carries _recv
};

// `items` are the structure items of the file (ignored for cpp). `view`, the
// file's SyntaxView when the caller holds one, lets the passes find nodes,
// parents and earlier siblings without rescanning sibling lists; without it
// they scan the tree, with the same result. Needs the dialects tables; safe
// without the GIL. Without `keep_uid_map` the map is left empty.
DeclarationTree build_declaration_tree(TSNode root, std::string_view source, std::string_view language,
                                       const std::vector<lang_pack::StructureItem>& items,
                                       const SyntaxView* view = nullptr, bool keep_uid_map = true);

}  // namespace sorvo::cartograph2
