/*
 * Walks the call nodes, keeps those that name an accessor macro, finds the declaration around each
 * and appends one Method record per name it does not have yet. With a view, lookups and appends go
 * through a ContainerIndex and the known names are cached per owner; without one, each call scans
 * the live tree and reads the owner's children again.
 */
#include "cartograph2/declarations/ruby_accessors.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "cartograph2/declarations/container_index.h"
#include "cartograph2/declarations/reparent.h"
#include "cartograph2/declarations/walk_util.h"

namespace sorvo::cartograph2 {

namespace {

// Accessor call name -> what it defines: reader, writer.
struct Access {
  bool reader, writer;
};
// Null means the call is no accessor; otherwise the result points to a static and stays valid.
const Access* accessor_call(std::string_view name) {
  static const Access both{true, true}, r{true, false}, w{false, true};
  if (name == "attr_accessor") return &both;
  if (name == "attr_reader") return &r;
  if (name == "attr_writer") return &w;
  return nullptr;
}

}  // namespace

void attach_ruby_accessors(TSNode root, std::string_view source, StructureTree& tree, const SyntaxView* view) {
  // With the view, owners come from an index; without it, from the plain scan.
  std::optional<ContainerIndex> index;
  if (view) index.emplace(tree);
  // Names under each owner, kept from one accessor call to the next (only this
  // pass adds children meanwhile) instead of re-read from its children per call.
  std::unordered_map<uint64_t, std::unordered_set<std::string>> names_of;
  static const std::string kCall = "call";
  auto wanted = walk::type_named(kCall);
  walk::preorder_matching(root, wanted, [&](TSNode n, const std::vector<TSNode>&) {
    TSNode method = walk::field(n, "method");
    if (ts_node_is_null(method)) return;
    const Access* kinds = accessor_call(walk::text(method, source));
    if (!kinds) return;
    ContainerIndex::Hit hit = index ? index->find(n) : ContainerIndex::Hit{innermost_container(tree, n)};
    sorvo::Value* owner = hit.node;
    TSNode args = walk::field(n, "arguments");
    // An accessor call inside a method body has a callable as its innermost container and is
    // ignored.
    if (!owner || node::is_callable(*owner) || ts_node_is_null(args)) return;
    std::unordered_set<std::string> fresh;
    bool known = false;
    std::unordered_set<std::string>* names_here = &fresh;
    if (index) {
      // Packs level into the high half and index into the low half, so level 2, index 5 gives
      // 0x200000005; keys stay distinct while index fits in 32 bits.
      auto [it, added] = names_of.try_emplace(uint64_t(hit.level) << 32 | hit.index);
      names_here = &it->second;
      known = !added;
    }
    std::unordered_set<std::string>& existing = *names_here;
    if (!known)
      if (const sorvo::Array* kids = node::children(*owner))
        for (const sorvo::Value& k : *kids) existing.emplace(node::name(k));
    std::string owner_q(node::qualified_name(*owner));
    for (TSNode arg : walk::named_children(args)) {
      if (!walk::is(arg, "simple_symbol")) continue;
      std::string t = walk::text(arg, source);
      // Strips leading colons, so `:age` becomes `age`. Text of colons alone finds no other
      // character; the clamp to its size then leaves an empty base, skipped below.
      std::string base(std::string_view(t).substr(std::min(t.find_first_not_of(':'), t.size())));
      if (base.empty()) continue;
      std::vector<std::string> names;
      if (kinds->reader) names.push_back(base);
      if (kinds->writer) names.push_back(base + "=");
      for (const std::string& name : names) {
        // The insert both tests and records the name: after `attr_reader :x`, an `attr_accessor
        // :x` in the same owner adds just `x=`.
        if (!existing.insert(name).second) continue;
        sorvo::Object o;
        o.push("name", name);
        o.push("qualified_name", owner_q + "." + name);
        o.push("type", "Method");
        o.push("name_inferred", true);
        push_span(o, arg);
        o.push("children", sorvo::Array{});
        if (index)
          index->append(hit, std::move(o));
        else
          node::ensure_children(*owner).push_back(std::move(o));
      }
    }
  }, view);
}

}  // namespace sorvo::cartograph2
