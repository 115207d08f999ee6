/*
 * Builds a single file's declaration tree by running passes that edit the same tree in place. The
 * start bytes held by the first tree go to the synthesizing and constructor passes as the shared
 * set taken. Re-nesting and sorting follow the passes that add or merge nodes, and tagging comes
 * last, so it names nodes at their final places.
 */
#include "cartograph2/declarations/declaration_passes.h"

#include <algorithm>
#include <limits>

#include "cartograph2/declarations/constructors.h"
#include "cartograph2/declarations/cpp_structure.h"
#include "cartograph2/declarations/flat_view.h"
#include "cartograph2/declarations/receiver_methods.h"
#include "cartograph2/declarations/renest.h"
#include "cartograph2/declarations/ruby_accessors.h"
#include "cartograph2/declarations/rust_impls.h"
#include "cartograph2/declarations/structure_tree.h"
#include "cartograph2/declarations/synthesize_functions.h"
#include "cartograph2/declarations/synthesize_types.h"

namespace sorvo::cartograph2 {

DeclarationTree build_declaration_tree(TSNode root, std::string_view source, std::string_view language,
                                       const std::vector<lang_pack::StructureItem>& items, const SyntaxView* view,
                                       bool keep_uid_map) {
  DeclarationTree out;
  StructureTree& tree = out.tree;
  tree = language == "cpp" ? build_cpp_structure(root, source, language, view)
                           : build_structure_tree(items, root, source, language, {}, view);

  TakenStartBytes taken;
  // The flat view points into tree, so it is read in full here, before the appends below can
  // reallocate the top-level list and leave its pointers dangling.
  const FlatView flat = flatten_for_call_attribution(tree);
  taken.reserve(flat.size());
  for (const sorvo::Value* n : flat)
    if (auto s = node::integer(*n, "start_byte")) taken.insert(*s);

  // Synthesized items join the top level whatever encloses them in the source; renest_and_sort
  // runs after them.
  for (sorvo::Value& v : synthesize_type_structures(root, source, language, taken, view)) tree.push_back(std::move(v));
  for (sorvo::Value& v : synthesize_function_expressions(root, source, language, taken, view)) tree.push_back(std::move(v));
  attach_constructors(root, source, language, tree, taken, view);
  out.has_receivers = attach_receiver_methods(root, source, language, tree, view);
  std::vector<std::string> orphans;
  if (language == "rust") {
    orphans = _merge_rust_impls(tree);
    attach_rust_trait_sigs(root, source, tree, view);
  }
  if (language == "ruby") attach_ruby_accessors(root, source, tree, view);
  renest_and_sort(tree);

  // The map is what the orphans' names are looked up in.
  if (keep_uid_map || !orphans.empty()) out.uid_map = tag_qualified_names(tree, language);
  else tag_qualified_names_only(tree, language);
  // An orphan with no entry in the map keeps the name the merge gave it.
  for (std::string& name : orphans)
    if (auto it = out.uid_map.find(name); it != out.uid_map.end()) name = it->second;
  out.impl_orphans = std::move(orphans);
  return out;
}

}  // namespace sorvo::cartograph2
