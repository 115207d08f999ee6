// Rust: impl blocks folded into their same-file type, and required trait
// methods added to their trait.
#pragma once
#include <tree_sitter/api.h>

#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/syntax/syntax_view.h"

namespace sorvo::cartograph2 {

// Folds each top-level impl item (_impl) into the first top-level non-impl,
// non-callable item of its name (or the first impl of that name): members
// appended and requalified, traits joined to extends, the impl removed.
// Returns the untagged qualified names of the impls that found no host.
std::vector<std::string> _merge_rust_impls(StructureTree& tree);

// Adds each function_signature_item whose innermost container is a "Trait" as
// a Method child of it, unless the trait already has a child of that name.
// `view` (optional): the SyntaxView of `root`'s tree, walked instead of the tree.
void attach_rust_trait_sigs(TSNode root, std::string_view source, StructureTree& tree,
                            const SyntaxView* view = nullptr);

}  // namespace sorvo::cartograph2
