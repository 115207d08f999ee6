#include "cartograph2/declarations/synthesize_functions.h"

#include <span>

#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/dialect_tables.h"

namespace sorvo::cartograph2 {

StructureTree synthesize_function_expressions(TSNode root, std::string_view source, std::string_view language,
                                              const TakenStartBytes& taken_start_bytes) {
  StructureTree out;
  const auto* types = dialect_tables::row(dialect_tables::get().SYNTH_FN_NODES, language);
  if (!types || types->empty()) return out;
  walk::preorder(root, [&](TSNode n, const std::vector<TSNode>& ancestors) {
    if (!types->contains(std::string_view(ts_node_type(n)))) return;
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
    o.push("qualified_name", *name);
    o.push("type", "Function");
    o.push("name_inferred", true);
    o.push("start_line", walk::line_of(ts_node_start_point(n)));
    o.push("end_line", walk::line_of(ts_node_end_point(n)));
    o.push("start_byte", static_cast<int64_t>(ts_node_start_byte(n)));
    o.push("end_byte", static_cast<int64_t>(ts_node_end_byte(n)));
    o.push("children", sorvo::Array{});
    auto names = extract_parameter_names(n, source);
    if (names) o.push("parameters", walk::strings(*names));
    if (auto sig = extract_signature(n, source); sig && signature_tells_more(*sig, names ? &*names : nullptr))
      o.push("signature", *sig);
    if (auto d = extract_parameter_defaults(n, source, language); d && !d->empty()) o.push("param_defaults", std::move(*d));
    out.push_back(std::move(o));
  });
  return out;
}

}  // namespace sorvo::cartograph2
