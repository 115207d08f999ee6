/*
 * Folds impl items into the item that shares their name, and gives traits a Method child for
 * signatures declared without a body. The merge reads only the structure tree: one pass registers
 * the hosts, a second moves members and traits into them, and a last one closes the gaps. The
 * trait pass instead walks the syntax tree and looks up the container of each signature it meets.
 */
#include "cartograph2/declarations/rust_impls.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "cartograph2/declarations/container_index.h"
#include "cartograph2/declarations/reparent.h"
#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"

namespace sorvo::cartograph2 {

std::vector<std::string> _merge_rust_impls(StructureTree& tree) {
  // Filled from the whole tree before any impl is handled, so an impl that stands ahead of its
  // type still finds it.
  std::unordered_map<std::string, size_t> hosts;
  for (size_t i = 0; i < tree.size(); ++i) {
    const sorvo::Value& it = tree[i];
    if (node::flag(it, "_impl") || node::is_callable(it)) continue;
    hosts.emplace(std::string(node::name(it)), i);  // the first of a name wins
  }
  std::vector<std::string> orphans;
  std::vector<bool> removed(tree.size());
  std::unordered_map<size_t, std::unordered_set<std::string>> listed;
  for (size_t i = 0; i < tree.size(); ++i) {
    sorvo::Value& impl = tree[i];
    if (!node::flag(impl, "_impl")) continue;
    std::string name(node::name(impl));
    auto h = hosts.find(name);
    // The first impl without a host becomes the host itself: for two impls of `A` and no type `A`,
    // the first stays and is reported once, and the second folds into it.
    if (h == hosts.end()) {
      hosts.emplace(name, i);
      orphans.emplace_back(node::qualified_name(impl));
      continue;
    }
    if (h->second == i) continue;
    sorvo::Value& host = tree[h->second];
    std::string prefix(node::qualified_name(host));
    if (sorvo::Array* members = node::children(impl)) {
      for (sorvo::Value& m : *members) {
        sorvo::Array& kids = node::ensure_children(host);
        kids.push_back(std::move(m));
        requalify(kids.back(), prefix);
      }
    }
    if (const sorvo::Value* ext = impl.get("extends"); ext && ext->is_array()) {
      for (const sorvo::Value& e : ext->as_array()) {
        sorvo::Value* hx = host.get("extends");
        // A missing or non-array extends starts as an empty list.
        if (!hx || !hx->is_array()) hx = &host.as_object().set("extends", sorvo::Array{});
        auto& list = hx->as_array();
        // Texts already listed, per host: a type with many trait impls would
        // otherwise rescan its growing list once per trait.
        auto [seen, fresh] = listed.try_emplace(h->second);
        // The set is filled from the list when the host first gets here; later inserts below keep
        // the two in step.
        if (fresh)
          for (const sorvo::Value& x : list)
            if (x.is_string()) seen->second.insert(x.as_string().str());
        // A list of [Debug] that meets [Debug, Clone] becomes [Debug, Clone]. Entries that are not
        // strings cannot go through the set, so they are compared with the list one by one.
        if (e.is_string() ? seen->second.insert(e.as_string().str()).second
                          : std::find(list.begin(), list.end(), e) == list.end())
          list.push_back(e);
      }
    }
    removed[i] = true;
  }
  // Removal waits until here because hosts and listed hold indices into the tree, which an earlier
  // erase would shift.
  size_t w = 0;
  for (size_t i = 0; i < tree.size(); ++i)
    if (!removed[i]) {
      if (w != i) tree[w] = std::move(tree[i]);
      ++w;
    }
  tree.resize(w);
  return orphans;
}

void attach_rust_trait_sigs(TSNode root, std::string_view source, StructureTree& tree, const SyntaxView* view) {
  // With the view, traits come from an index; without it, from the plain scan.
  std::optional<ContainerIndex> index;
  if (view) index.emplace(tree);
  static const std::string kSig = "function_signature_item";
  auto wanted = walk::type_named(kSig);
  walk::preorder_matching(root, wanted, [&](TSNode n, const std::vector<TSNode>&) {
    ContainerIndex::Hit hit = index ? index->find(n) : ContainerIndex::Hit{innermost_container(tree, n)};
    sorvo::Value* trait = hit.node;
    TSNode name_node = walk::field(n, "name");
    // The container found is the innermost one, so a signature whose nearest container is of
    // another type is dropped, even if a trait lies further out.
    if (!trait || node::type(*trait) != "Trait" || ts_node_is_null(name_node)) return;
    std::string name = walk::text(name_node, source);
    // Reading the children here keeps a method already present under that name, with its own span
    // and parameters, instead of adding a second one.
    if (const sorvo::Array* kids = node::children(*trait))
      for (const sorvo::Value& k : *kids)
        if (node::name(k) == name) return;
    sorvo::Object o;
    o.push("name", name);
    o.push("qualified_name", std::string(node::qualified_name(*trait)) + "." + name);
    o.push("type", "Method");
    push_span(o, n);
    o.push("children", sorvo::Array{});
    if (auto names = extract_parameter_names(n, source)) o.push("parameters", walk::strings(*names));
    if (index)
      index->append(hit, std::move(o));
    else
      node::ensure_children(*trait).push_back(std::move(o));
  }, view);
}

}  // namespace sorvo::cartograph2
