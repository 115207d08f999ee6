#include "cartograph2/declarations/constructors.h"

#include "cartograph2/declarations/reparent.h"
#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/dialect_tables.h"

namespace sorvo::cartograph2 {

void attach_constructors(TSNode root, std::string_view source, std::string_view language, StructureTree& tree,
                         TakenStartBytes& taken_start_bytes) {
  const std::string* ctor_type = dialect_tables::row(dialect_tables::get().SYNTH_CTOR_NODES, language);
  if (!ctor_type || ctor_type->empty()) return;
  walk::preorder(root, [&](TSNode n, const std::vector<TSNode>& ancestors) {
    if (*ctor_type != ts_node_type(n)) return;
    int64_t start = ts_node_start_byte(n);
    if (taken_start_bytes.contains(start)) return;
    sorvo::Value* owner = innermost_container(tree, n);
    if (!owner) return;
    TSNode nf = walk::field(n, "name");
    std::string name = ts_node_is_null(nf) ? std::string(node::name(*owner)) : walk::text(nf, source);
    std::string owner_q(node::qualified_name(*owner));
    sorvo::Object o;
    o.push("name", name);
    o.push("qualified_name", owner_q + "." + name);
    o.push("type", "Method");
    o.push("start_line", walk::line_of(ts_node_start_point(n)));
    o.push("end_line", walk::line_of(ts_node_end_point(n)));
    o.push("start_byte", start);
    o.push("end_byte", static_cast<int64_t>(ts_node_end_byte(n)));
    o.push("children", sorvo::Array{});
    auto names = extract_parameter_names(n, source);
    if (names) o.push("parameters", walk::strings(*names));
    if (auto sig = extract_signature(n, source); sig && signature_tells_more(*sig, names ? &*names : nullptr))
      o.push("signature", *sig);
    if (auto d = extract_parameter_defaults(n, source, language); d && !d->empty()) o.push("param_defaults", std::move(*d));
    TSNode parent = ancestors.empty() ? TSNode{} : ancestors.back();
    if (auto doc = extract_doc(n, source, language, parent); doc && !doc->empty()) o.push("docstring", *doc);
    node::ensure_children(*owner).push_back(std::move(o));
    taken_start_bytes.insert(start);
  });
}

}  // namespace sorvo::cartograph2
