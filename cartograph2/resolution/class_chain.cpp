#include "cartograph2/resolution/class_chain.h"

#include <vector>

namespace sorvo::cartograph2::resolution {

const SymbolId* _resolve_on_class_chain(std::string_view cls_id, std::string_view method,
                                        const ClassBases& class_bases,
                                        const decltype(SymbolTables::members_by_parent_and_name)& members,
                                        SeenSet& seen) {
  // An explicit stack: the reachable class graph can be far deeper than one
  // inheritance line. Visited is tested when an id is taken, which gives the
  // order of a recursive pre-order walk.
  std::vector<std::string_view> stack{cls_id};
  while (!stack.empty()) {
    std::string_view id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    if (const SymbolId* hit = members.find(PairView(id, method))) return hit;
    if (const auto* bases = class_bases.find(id))
      for (auto it = bases->rbegin(); it != bases->rend(); ++it) stack.emplace_back(*it);
  }
  return nullptr;
}

}  // namespace sorvo::cartograph2::resolution
