// Test hooks for the declaration tree and the structure-extraction layer:
// whole-file runs of the declaration passes, and the single passes over trees
// handed in as plain records.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "cartograph2/declarations/container_index.h"
#include "cartograph2/declarations/declaration_passes.h"
#include "cartograph2/declarations/flat_view.h"
#include "cartograph2/declarations/renest.h"
#include "cartograph2/declarations/reparent.h"
#include "cartograph2/declarations/rust_impls.h"
#include "cartograph2/declarations/structure_tree.h"
#include "cartograph2/declarations/uid_tags.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "common/grammar.h"
#include "common/lang_pack.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace c2 = sorvo::cartograph2;
namespace lp = sorvo::lang_pack;

namespace {

// The explicit size keeps zero bytes inside the source from cutting it short.
std::string bytes_of(const nb::bytes& b) { return std::string(b.c_str(), b.size()); }

// A null tree becomes a ValueError here, so callers use the root without testing for it.
sorvo::grammar::TreePtr parse_or_throw(const std::string& lang, const std::string& source) {
  auto tree = sorvo::grammar::parse(lang, source);
  if (!tree) throw sorvo::ValueError("no grammar for " + lang);
  return tree;
}

// The array is moved out of the converted value and belongs to the caller, which must keep it
// alive while it holds node pointers into it.
c2::StructureTree tree_of(nb::handle h) {
  sorvo::Value v = sorvo::nbs::from_py(h);
  if (!v.is_array()) throw sorvo::TypeError("a list of nodes is expected");
  return std::move(v.as_array());
}

// Reads leniently: a missing or wrongly typed field keeps its default instead of raising. A span
// of {"start_byte": 3} becomes {3, 0, 0, 0}. Children are read by recursion, in their given order.
lp::StructureItem item_of(const sorvo::Value& v) {
  lp::StructureItem it;
  if (const auto* k = v.get("kind"); k && k->is_string()) it.kind = k->as_string();
  if (const auto* n = v.get("name"); n && n->is_string()) it.name = n->as_string();
  if (const auto* s = v.get("span"); s && s->is_object()) {
    auto num = [&](const char* key) {
      const auto* x = s->get(key);
      return x && x->is_int() ? x->as_int() : int64_t(0);
    };
    // Filled by position, so the order of these four calls has to follow the order of the span's
    // fields.
    it.span = {num("start_byte"), num("end_byte"), num("start_line"), num("end_line")};
  }
  if (const auto* ch = v.get("children"); ch && ch->is_array())
    for (const auto& c : ch->as_array()) it.children.push_back(item_of(c));
  return it;
}

sorvo::Value strings(const std::vector<std::string>& v) { return sorvo::Array(v.begin(), v.end()); }

// Everything the per-file analysis keeps from the declaration passes; with
// `indexed`, the language pack and the passes read the file's syntax view as
// analyze_file runs them.
sorvo::Value decl_file(const std::string& lang, const std::string& source, bool indexed) {
  c2::dialect_tables::ensure_loaded();
  auto tree = parse_or_throw(lang, source);
  // No Python object may be touched inside this lambda. It works on native values only, and the
  // binding converts the result once the GIL is held again.
  return sorvo::py::without_gil([&] {
    TSNode root = ts_tree_root_node(tree.get());
    lp::ProcessConfig cfg{lang, true, true};
    // Declared at this level because both the language pack and the declaration passes read the
    // one view. Left empty, it makes both work from the root node.
    std::optional<c2::SyntaxView> view;
    if (indexed) view.emplace(root, source);
    lp::ProcessResult pack = view ? lp::process(c2::ViewNodeTable(*view), source, cfg) : lp::process(root, source, cfg);
    c2::DeclarationTree d = c2::build_declaration_tree(root, source, lang, pack.structure, view ? &*view : nullptr);
    sorvo::Object uid;
    // Copied out and sorted by key so that the output order does not depend on how the map
    // iterates.
    std::vector<std::pair<std::string, std::string>> pairs(d.uid_map.begin(), d.uid_map.end());
    std::sort(pairs.begin(), pairs.end());
    for (auto& [k, v] : pairs) uid.push(k, v);
    // The set drops repeats and sorts: static nodes named b, a and b give a, b.
    std::set<std::string> statics;
    for (const sorvo::Value* n : c2::flatten_for_call_attribution(d.tree))
      if (c2::node::flag(*n, "_static")) statics.emplace(c2::node::qualified_name(*n));
    sorvo::Object o;
    o.push("structure", c2::strip_internal_fields(d.tree));
    o.push("recv_scopes", c2::_collect_recv_scopes(d.tree));
    o.push("static_fns", strings(std::vector<std::string>(statics.begin(), statics.end())));
    o.push("impl_types", strings(d.impl_orphans));
    o.push("uid_map", std::move(uid));
    auto doc = c2::extract_module_doc(root, source, lang);
    o.push("docstring", doc ? sorvo::Value(*doc) : sorvo::Value());
    // The tree is moved only now, because the stripped structure, the receiver scopes and the
    // static names above are all read from d.tree.
    o.push("tree", std::move(d.tree));
    o.push("pack", lp::to_value(pack));
    return sorvo::Value(std::move(o));
  });
}

// build_structure_tree alone: over the given items (the pack's when None),
// with or without the parse root.
sorvo::Value decl_build(const std::string& lang, const std::string& source, nb::handle items, bool with_root,
                        const std::string& prefix) {
  c2::dialect_tables::ensure_loaded();
  auto tree = parse_or_throw(lang, source);
  TSNode root = ts_tree_root_node(tree.get());
  std::vector<lp::StructureItem> its;
  // None means the pack's own items, extracted with imports switched off. Any other value that is
  // not a list leaves its empty, so the build runs over no items and raises nothing.
  if (items.is_none()) {
    its = lp::process(root, source, {lang, true, false}).structure;
  } else {
    sorvo::Value v = sorvo::nbs::from_py(items);
    if (v.is_array())
      for (const auto& x : v.as_array()) its.push_back(item_of(x));
  }
  // A zeroed TSNode is tree-sitter's null node, which is how the build is told that there is no
  // parse root.
  return c2::build_structure_tree(its, with_root ? root : TSNode{}, source, lang, prefix);
}

// Positions chosen by the scan and by the index for each offset (-1: none).
sorvo::Value decl_span_lookup(nb::handle nodes, int kind, const std::vector<int64_t>& offsets, bool indexed) {
  // list owns the nodes; flat and the index refer to them, so it has to outlive both.
  c2::StructureTree list = tree_of(nodes);
  c2::FlatView flat;
  // Only the top-level nodes are entered, not their children, so a returned position is an index
  // into the list that was passed in.
  for (auto& n : list) flat.push_back(&n);
  sorvo::Array out;
  if (indexed) {
    c2::SpanIndex idx(flat);
    for (int64_t off : offsets) out.emplace_back(static_cast<int64_t>(idx.lookup(kind, off)));
    return out;
  }
  for (int64_t off : offsets) {
    const sorvo::Value* chosen = nullptr;
    // In the scan, kind 0 asks for the enclosing scope, 1 for the enclosing function, and any
    // other value for the enclosing type.
    if (kind == 0) {
      chosen = c2::enclosing_scope(flat, off);
    } else {
      // These two return a name rather than a node. The node is found again by comparing the
      // address of the name's characters, not its text, so two nodes that share a name are not
      // confused.
      auto q = kind == 1 ? c2::enclosing_function(flat, off) : c2::enclosing_type(flat, off);
      if (q)
        for (auto* n : flat)
          if (c2::node::qualified_name(*n).data() == q->data()) chosen = n;
    }
    // flat holds no null pointers, so an offset without a match keeps -1.
    long pos = -1;
    for (size_t i = 0; i < flat.size(); ++i)
      if (flat[i] == chosen) pos = static_cast<long>(i);
    out.emplace_back(static_cast<int64_t>(pos));
  }
  return out;
}

// Native timings (seconds) of one file's parse, structure extraction,
// declaration passes, and of span lookups every `step` bytes by scan and by
// index; `mismatches` counts offsets where the two disagree.
sorvo::Value decl_bench(const std::string& lang, const std::string& source, int64_t step) {
  c2::dialect_tables::ensure_loaded();
  return sorvo::py::without_gil([&] {
    using clock = std::chrono::steady_clock;
    auto secs = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    sorvo::Object o;
    auto t0 = clock::now();
    auto tree = parse_or_throw(lang, source);
    auto t1 = clock::now();
    TSNode root = ts_tree_root_node(tree.get());
    auto pack = lp::process(root, source, {lang, true, true});
    auto t2 = clock::now();
    // No view is passed, so the passes figure measures the run that works from the root node.
    auto d = c2::build_declaration_tree(root, source, lang, pack.structure);
    auto t3 = clock::now();
    // Falls between t3 and t4, so the scan figure covers this flattening and the position searches
    // as well as the lookups.
    c2::FlatView flat = c2::flatten_for_call_attribution(d.tree);
    std::vector<long> by_scan;
    // A step of zero or less is raised to 1, since the loop would not end otherwise. Ten bytes of
    // source with step 4 give offsets 0, 4 and 8, so three lookups.
    for (int64_t off = 0; off < static_cast<int64_t>(source.size()); off += std::max<int64_t>(step, 1)) {
      const sorvo::Value* n = c2::enclosing_scope(flat, off);
      // The node pointer is turned into its position in flat, the form in which the index answers,
      // so the two can be compared as numbers.
      by_scan.push_back(n ? static_cast<long>(std::find(flat.begin(), flat.end(), n) - flat.begin()) : -1);
    }
    auto t4 = clock::now();
    c2::SpanIndex idx(flat);
    auto t5 = clock::now();
    int64_t mismatches = 0;
    size_t k = 0;
    // Has to visit the same offsets as the scan loop, because by_scan is paired with them by order
    // alone. Each comparison adds 0 or 1.
    for (int64_t off = 0; off < static_cast<int64_t>(source.size()); off += std::max<int64_t>(step, 1))
      mismatches += idx.lookup(0, off) != by_scan[k++];
    auto t6 = clock::now();
    o.push("parse", secs(t0, t1));
    o.push("pack", secs(t1, t2));
    o.push("passes", secs(t2, t3));
    o.push("nodes", static_cast<int64_t>(flat.size()));
    o.push("lookups", static_cast<int64_t>(by_scan.size()));
    o.push("scan", secs(t3, t4));
    o.push("index_build", secs(t4, t5));
    o.push("index_lookups", secs(t5, t6));
    o.push("mismatches", mismatches);
    return sorvo::Value(std::move(o));
  });
}

// Source arrives as bytes and is passed on undecoded, so offsets count bytes. Hooks that run a
// pass in place return the edited tree, since the pass works on the local one.
void bind(nb::module_& m) {
  m.def("decl_bench", [](const std::string& lang, nb::bytes src, int64_t step) {
    return sorvo::nbs::to_py(decl_bench(lang, bytes_of(src), step));
  });
  // Hands process the text itself instead of a parsed root, and runs none of the declaration
  // passes.
  m.def("decl_process", [](const std::string& lang, nb::bytes src, bool structure, bool imports) {
    std::string source = bytes_of(src);
    return sorvo::nbs::to_py(lp::to_value(lp::process(source, {lang, structure, imports})));
  }, nb::arg("lang"), nb::arg("source"), nb::arg("structure") = true, nb::arg("imports") = true);
  m.def("decl_file", [](const std::string& lang, nb::bytes src, bool indexed) {
    return sorvo::nbs::to_py(decl_file(lang, bytes_of(src), indexed));
  }, nb::arg("lang"), nb::arg("source"), nb::arg("indexed") = false);
  m.def("decl_structure", [](const std::string& lang, nb::bytes src) {
    // v has to stay alive until the conversion is done, because get returns a pointer into it.
    // decl_file pushes "structure" on every successful run, so the pointer is not null.
    sorvo::Value v = decl_file(lang, bytes_of(src), false);
    return sorvo::nbs::to_py(*v.get("structure"));
  });
  m.def("decl_build", [](const std::string& lang, nb::bytes src, nb::handle items, bool with_root, const std::string& prefix) {
    return sorvo::nbs::to_py(decl_build(lang, bytes_of(src), items, with_root, prefix));
  }, nb::arg("lang"), nb::arg("source"), nb::arg("items").none() = nb::none(), nb::arg("with_root") = true,
        nb::arg("prefix") = "");
  // Gives Python None when the file has no module docstring.
  m.def("decl_module_doc", [](const std::string& lang, nb::bytes src) -> std::optional<std::string> {
    c2::dialect_tables::ensure_loaded();
    std::string source = bytes_of(src);
    auto tree = parse_or_throw(lang, source);
    return c2::extract_module_doc(ts_tree_root_node(tree.get()), source, lang);
  });
  m.def("decl_span_lookup", [](nb::handle nodes, int kind, const std::vector<int64_t>& offsets, bool indexed) {
    return sorvo::nbs::to_py(decl_span_lookup(nodes, kind, offsets, indexed));
  });
  m.def("decl_flatten", [](nb::handle tree) {
    c2::StructureTree t = tree_of(tree);
    std::vector<std::string> out;
    // The names are copied into strings because the nodes they come from die with t on return.
    for (const sorvo::Value* n : c2::flatten_for_call_attribution(t)) out.emplace_back(c2::node::qualified_name(*n));
    return out;
  });
  // The temporary tree lives until the end of the full expression, so it is still there during the
  // conversion.
  m.def("decl_strip_internal", [](nb::handle tree) { return sorvo::nbs::to_py(c2::strip_internal_fields(tree_of(tree))); });
  m.def("decl_recv_scopes", [](nb::handle tree) { return sorvo::nbs::to_py(c2::_collect_recv_scopes(tree_of(tree))); });
  m.def("decl_uid_tag", [](nb::handle item, const std::string& lang) { return c2::_uid_tag(sorvo::nbs::from_py(item), lang); });
  m.def("decl_tag", [](nb::handle tree, const std::string& lang) {
    c2::StructureTree t = tree_of(tree);
    c2::UidMap map = c2::tag_qualified_names(t, lang);
    sorvo::Object mo;
    // Entries follow the map's own iteration order; unlike decl_file, this hook does not sort
    // them.
    for (auto& [k, v] : map) mo.push(k, v);
    return nb::make_tuple(sorvo::nbs::to_py(t), sorvo::nbs::to_py(mo));
  });
  m.def("decl_strip_uid", [](const std::string& s) { return c2::strip_uid_tags(s); });
  m.def("decl_requalify", [](nb::handle item, const std::string& prefix) {
    sorvo::Value v = sorvo::nbs::from_py(item);
    c2::requalify(v, prefix);
    return sorvo::nbs::to_py(v);
  });
  m.def("decl_innermost", [](nb::handle tree, int64_t start, int64_t end) -> std::optional<std::string> {
    c2::StructureTree t = tree_of(tree);
    sorvo::Value* n = c2::innermost_container(t, start, end);
    if (!n) return std::nullopt;
    // Copied before t is destroyed, since n points into it.
    return std::string(c2::node::qualified_name(*n));
  });
  // A pass's lookups and appends, by the index or by the plain scan: each op
  // (start, end, child or None) finds the innermost container of [start, end]
  // and, given a child, appends it there. Returns the found names and the tree.
  m.def("decl_container_ops", [](nb::handle tree, nb::handle ops, bool indexed) {
    c2::StructureTree t = tree_of(tree);
    sorvo::Value list = sorvo::nbs::from_py(ops);
    std::optional<c2::ContainerIndex> index;
    // Built once, before the first operation, so later appends have to go through the index for it
    // to know of them.
    if (indexed) index.emplace(t);
    sorvo::Array found;
    // Operations run in order on the same tree, so an appended child can be the container a later
    // one finds: after a child spanning 10 to 20 is added, a lookup of 12 to 15 may land in it.
    for (sorvo::Value& op : list.as_array()) {
      sorvo::Array& a = op.as_array();
      int64_t s = a.at(0).as_int(), e = a.at(1).as_int();
      // The scan's bare node pointer is put into a Hit so that the code below reads both modes
      // alike.
      c2::ContainerIndex::Hit hit = index ? index->find(s, e) : c2::ContainerIndex::Hit{c2::innermost_container(t, s, e)};
      // A miss records an empty value, which keeps one result per operation, in step with ops.
      found.emplace_back(hit ? sorvo::Value(std::string(c2::node::qualified_name(*hit.node))) : sorvo::Value());
      // The third item is needed whenever a container is found; null there makes the operation a
      // pure lookup.
      if (!hit || a.at(2).is_null()) continue;
      if (index)
        index->append(hit, std::move(a.at(2)));
      else
        c2::node::ensure_children(*hit.node).push_back(std::move(a.at(2)));
    }
    return nb::make_tuple(sorvo::nbs::to_py(found), sorvo::nbs::to_py(t));
  });
  m.def("decl_renest", [](nb::handle tree) {
    c2::StructureTree t = tree_of(tree);
    c2::_renest_contained_items(t);
    return sorvo::nbs::to_py(t);
  });
  // Returns both results of the merge: the tree as edited in place and the orphans the pass hands
  // back.
  m.def("decl_merge_rust", [](nb::handle tree) {
    c2::StructureTree t = tree_of(tree);
    auto orphans = c2::_merge_rust_impls(t);
    return nb::make_tuple(sorvo::nbs::to_py(t), orphans);
  });
}

}  // namespace

// bind has internal linkage and nothing else in this file calls it, so this registration is what
// ties the hooks to the module.
SORVO_BINDER("_sorvo_testhooks", 50, bind);
