/*
 * Collects the receiver methods from the syntax tree into a map keyed by start byte, then uses
 * that map to pick the matching top-level items and hang them under their owners. The work on
 * `tree` runs in a fixed order: index possible owners, move the methods, close the gaps, sort the
 * children. Indices taken in the first step stay valid because no slot is erased before the gaps
 * are closed.
 */
#include "cartograph2/declarations/receiver_methods.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "cartograph2/syntax/receiver_clause.h"
#include "cartograph2/declarations/reparent.h"
#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "common/grammar.h"

namespace sorvo::cartograph2 {

namespace {

struct Target {
  std::string type;
  std::optional<std::string> var;
};

// An item without start_byte gets the largest key, so it sorts behind those with a position.
int64_t start_key(const sorvo::Value& n) {
  auto s = node::integer(n, "start_byte");
  return s ? *s : std::numeric_limits<int64_t>::max();
}

}  // namespace

bool attach_receiver_methods(TSNode root, std::string_view source, std::string_view language, StructureTree& tree,
                             const SyntaxView* view) {
  const auto* row = dialect_tables::row(dialect_tables::get().RECEIVER_METHOD_NODES, language);
  if (!row || row->first.empty()) return false;
  const std::string& method_type = row->first;
  const std::string& recv_field = row->second;

  std::unordered_map<int64_t, Target> targets;
  auto wanted = walk::type_named(method_type);
  walk::preorder_matching(root, wanted, [&](TSNode n, const std::vector<TSNode>&) {
    TSNode recv = grammar::child_by_field(n, recv_field);
    auto [type, var] = receiver_type_name(recv, source);
    // Methods whose receiver yields no type name are left out of the map, so their items stay at
    // top level.
    if (type && !type->empty()) targets[ts_node_start_byte(n)] = {std::move(*type), std::move(var)};
  }, view);
  if (targets.empty()) return false;

  auto target_of = [&](const sorvo::Value& item) -> const Target* {
    auto sb = node::integer(item, "start_byte");
    if (!sb) return nullptr;
    auto it = targets.find(*sb);
    return it == targets.end() ? nullptr : &it->second;
  };

  // Owners by bare name, a later item winning; receiver methods are left out
  // so that no owner moves (and no two methods can end up owning each other).
  std::unordered_map<std::string, size_t> by_name;
  for (size_t i = 0; i < tree.size(); ++i) {
    const sorvo::Value* kids = tree[i].get("children");
    if (!kids || kids->is_null() || target_of(tree[i])) continue;
    by_name[std::string(node::name(tree[i]))] = i;
  }

  std::vector<bool> moved(tree.size());
  bool took_recv = false;
  for (size_t i = 0; i < tree.size(); ++i) {
    const Target* t = target_of(tree[i]);
    if (!t) continue;
    auto o = by_name.find(t->type);
    if (o == by_name.end() || o->second == i) continue;
    sorvo::Value& owner = tree[o->second];
    if (t->var && !t->var->empty()) {
      // Set before the move below, so it travels with the item.
      tree[i].as_object().set("_recv", *t->var);
      took_recv = true;
    }
    // An owner qualified as `Stack` turns its method `Push` into `Stack.Push`.
    std::string prefix(node::qualified_name(owner));
    sorvo::Array& kids = node::ensure_children(owner);
    kids.push_back(std::move(tree[i]));
    requalify(kids.back(), prefix);
    moved[i] = true;
  }
  // Closes the gaps in order: with [A, moved, B], B goes to slot 1 and w ends at 2.
  size_t w = 0;
  for (size_t i = 0; i < tree.size(); ++i)
    if (!moved[i]) {
      if (w != i) tree[w] = std::move(tree[i]);
      ++w;
    }
  tree.resize(w);
  for (sorvo::Value& item : tree) {
    if (!item.is_object()) continue;
    sorvo::Array& kids = node::ensure_children(item);
    std::stable_sort(kids.begin(), kids.end(),
                     [](const sorvo::Value& a, const sorvo::Value& b) { return start_key(a) < start_key(b); });
  }
  // False does not mean that nothing moved: a method without a receiver variable moves too, but
  // takes no _recv.
  return took_recv;
}

}  // namespace sorvo::cartograph2
