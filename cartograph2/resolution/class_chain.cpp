#include "cartograph2/resolution/class_chain.h"

#include <algorithm>
#include <vector>

namespace sorvo::cartograph2::resolution {

namespace {

using Members = decltype(SymbolTables::members_by_parent_and_name);

// The walk on from the classes on `stack` (the next on top), each class
// tested against `visited(id)` (true when it was seen before, marking it
// seen otherwise). An explicit stack: the reachable class graph can be far
// deeper than one inheritance line. Visited is tested when an id is taken,
// which gives the order of a recursive pre-order walk.
template <class Visited>
const SymbolId* walk(std::vector<std::string_view> stack, std::string_view method, const ClassBases& class_bases,
                     const Members& members, Visited&& visited) {
  while (!stack.empty()) {
    std::string_view id = stack.back();
    stack.pop_back();
    if (visited(id)) continue;
    if (const SymbolId* hit = members.find(PairView(id, method))) return hit;
    if (const auto* bases = class_bases.find(id))
      for (auto it = bases->rbegin(); it != bases->rend(); ++it) stack.emplace_back(*it);
  }
  return nullptr;
}

}  // namespace

const SymbolId* _resolve_on_class_chain(std::string_view cls_id, std::string_view method,
                                        const ClassBases& class_bases, const Members& members, SeenSet& seen) {
  return walk({cls_id}, method, class_bases, members, [&](std::string_view id) { return !seen.insert(id).second; });
}

const SymbolId* resolve_on_class_chain(std::string_view cls_id, std::string_view method,
                                       const ClassBases& class_bases, const Members& members) {
  // Most lookups end on the class itself or on a class without bases.
  if (const SymbolId* hit = members.find(PairView(cls_id, method))) return hit;
  const auto* bases = class_bases.find(cls_id);
  if (!bases || bases->empty()) return nullptr;
  // Chains are short: the classes seen are scanned until there are many.
  constexpr size_t kScanned = 32;
  std::vector<std::string_view> few{cls_id};
  SeenSet many;
  auto visited = [&](std::string_view id) {
    if (few.size() < kScanned) {
      if (std::find(few.begin(), few.end(), id) != few.end()) return true;
      few.push_back(id);
      return false;
    }
    if (many.empty()) many.insert(few.begin(), few.end());
    return !many.insert(id).second;
  };
  return walk(std::vector<std::string_view>(bases->rbegin(), bases->rend()), method, class_bases, members, visited);
}

}  // namespace sorvo::cartograph2::resolution
