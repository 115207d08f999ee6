/*
 * Rebuilds qualified names down a subtree and finds the deepest node around a byte range, both by
 * recursion through the children lists. Each public call creates one DepthGuard that all levels of
 * its recursion share.
 */
#include "cartograph2/declarations/reparent.h"

#include "common/depth_guard.h"

namespace sorvo::cartograph2 {

namespace {

void requalify_at(sorvo::Value& item, std::string_view prefix, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  if (!item.is_object()) return;
  // Prefix `A` and name `b` give `A.b`, which is the prefix for the children, so a child `c`
  // becomes `A.b.c`.
  std::string q = prefix.empty() ? std::string(node::name(item)) : std::string(prefix) + "." + std::string(node::name(item));
  item.as_object().set("qualified_name", q);
  if (sorvo::Array* kids = node::children(item))
    for (sorvo::Value& ch : *kids) requalify_at(ch, q, guard);
}

void scan(sorvo::Array& items, int64_t start, int64_t end, sorvo::Value*& best, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  for (sorvo::Value& it : items) {
    auto s = node::integer(it, "start_byte");
    auto e = node::integer(it, "end_byte");
    if (!s || !e || !(*s <= start && end <= *e)) continue;
    // Set before descending, so a deeper match replaces its parent; the loop goes on, so a later
    // overlapping sibling replaces both.
    best = &it;
    if (sorvo::Array* kids = node::children(it)) scan(*kids, start, end, best, guard);
  }
}

}  // namespace

void requalify(sorvo::Value& item, std::string_view prefix) {
  DepthGuard guard;
  requalify_at(item, prefix, guard);
}

sorvo::Value* innermost_container(StructureTree& tree, int64_t start, int64_t end) {
  sorvo::Value* best = nullptr;
  DepthGuard guard;
  scan(tree, start, end, best, guard);
  return best;
}

}  // namespace sorvo::cartograph2
