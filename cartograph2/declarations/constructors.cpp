/*
 * Walks the syntax tree for constructor nodes and adds each as a Method record under the innermost
 * structure node that holds it. A start byte already in the taken set is skipped, and one is added
 * only after its record has been attached, so a constructor without an owner leaves no mark.
 */
#include "cartograph2/declarations/constructors.h"

#include <optional>

#include "cartograph2/declarations/container_index.h"
#include "cartograph2/declarations/reparent.h"
#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/dialect_tables.h"

namespace sorvo::cartograph2 {

void attach_constructors(TSNode root, std::string_view source, std::string_view language, StructureTree& tree,
                         TakenStartBytes& taken_start_bytes, const SyntaxView* view) {
  const std::string* ctor_type = dialect_tables::row(dialect_tables::get().SYNTH_CTOR_NODES, language);
  if (!ctor_type || ctor_type->empty()) return;
  // With the view, owners come from an index; without it, from the plain scan.
  std::optional<ContainerIndex> index;
  // From here on the tree may grow only through the index, or its levels would no longer match the
  // lists.
  if (view) index.emplace(tree);
  auto wanted = walk::type_named(*ctor_type);
  walk::preorder_matching(root, wanted, [&](TSNode n, const std::vector<TSNode>& ancestors) {
    int64_t start = ts_node_start_byte(n);
    if (taken_start_bytes.contains(start)) return;
    ContainerIndex::Hit hit = index ? index->find(n) : ContainerIndex::Hit{innermost_container(tree, n)};
    sorvo::Value* owner = hit.node;
    if (!owner) return;
    TSNode nf = walk::field(n, "name");
    // A constructor without a name field takes its owner's name: in Outer.Box it becomes
    // Outer.Box.Box.
    std::string name = ts_node_is_null(nf) ? std::string(node::name(*owner)) : walk::text(nf, source);
    std::string owner_q(node::qualified_name(*owner));
    sorvo::Object o;
    o.push("name", name);
    o.push("qualified_name", owner_q + "." + name);
    o.push("type", "Method");
    push_span(o, n);
    // The empty list lets this record own constructors nested inside it.
    o.push("children", sorvo::Array{});
    push_parameter_facts(o, n, source, language, view);
    TSNode parent = ancestors.empty() ? TSNode{} : ancestors.back();
    if (auto doc = extract_doc(n, source, language, parent, view); doc && !doc->empty()) o.push("docstring", *doc);
    if (index)
      index->append(hit, std::move(o));
    else
      node::ensure_children(*owner).push_back(std::move(o));
    taken_start_bytes.insert(start);
  }, view);
}

}  // namespace sorvo::cartograph2
