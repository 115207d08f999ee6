/*
 * Collects function expressions as a flat list of file-level Function nodes. A single visitor
 * filters each candidate, names it and writes its record. It is fed by a scan of the SyntaxView
 * when that view belongs to root, and otherwise by a walk of the tree itself; either way it
 * receives the ancestors that name inference needs.
 */
#include "cartograph2/declarations/synthesize_functions.h"

#include <algorithm>
#include <span>

#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/definition_nav.h"
#include "cartograph2/syntax/internal.h"
#include "cartograph2/syntax/dialect_tables.h"

namespace sorvo::cartograph2 {

StructureTree synthesize_function_expressions(TSNode root, std::string_view source, std::string_view language,
                                              const TakenStartBytes& taken_start_bytes, const SyntaxView* view) {
  StructureTree out;
  const auto* types = dialect_tables::row(dialect_tables::get().SYNTH_FN_NODES, language);
  if (!types || types->empty()) return out;
  auto visit = [&](TSNode n, const std::vector<TSNode>& ancestors) {
    // Tested first, so that a node already in the tree costs no name lookup.
    if (taken_start_bytes.contains(static_cast<int64_t>(ts_node_start_byte(n)))) return;
    std::optional<std::string> name;
    TSNode nf = walk::field(n, "name");
    if (!ts_node_is_null(nf))
      name = walk::text(nf, source);
    else
      name = infer_binding_name(n, source, std::span<const TSNode>(ancestors));
    if (!name || name->empty()) return;
    sorvo::Object o;
    o.push("name", *name);
    // No enclosing path is added, so the qualified name equals the bare name.
    o.push("qualified_name", *name);
    o.push("type", "Function");
    o.push("name_inferred", true);
    push_span(o, n);
    o.push("children", sorvo::Array{});
    push_parameter_facts(o, n, source, language, view);
    out.push_back(std::move(o));
  };
  // A view rooted at another node is not scanned, since its ids would describe a different tree.
  if (view && view->size() && !ts_node_is_null(root) && ts_node_eq(view->node(view->root()), root)) {
    // The grammar's symbols of these types, resolved once: the scan reads one
    // symbol per node, and function expressions are rare.
    const auto& sets = defnav::kinds(view->language()).synth_fn;
    auto wanted = sets.find(language);
    if (wanted == sets.end()) return out;
    std::vector<TSNode> ancestors;
    syntax::each_in_preorder(*view, wanted->second, [&](SyntaxView::Id i) {
      // The climb meets the direct parent first; reversing puts the root first and the direct
      // parent last. The buffer is reused, so it is cleared for each candidate.
      ancestors.clear();
      for (SyntaxView::Id p = view->parent(i); p != SyntaxView::kNone; p = view->parent(p))
        ancestors.push_back(view->node(p));
      std::reverse(ancestors.begin(), ancestors.end());
      visit(view->node(i), ancestors);
    });
    return out;
  }
  walk::TypeMemo wanted([types](std::string_view t) { return types->contains(t); });
  walk::preorder_matching(root, wanted, visit, nullptr);
  return out;
}

}  // namespace sorvo::cartograph2
