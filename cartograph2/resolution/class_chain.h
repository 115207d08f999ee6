// Member lookup along a class and its ancestry: the class first, then each
// base left to right, depth first, each class once.
#pragma once
#include <string_view>
#include <unordered_set>

#include "cartograph2/resolution/class_ancestry.h"
#include "cartograph2/resolution/symbol_indexes.h"

namespace sorvo::cartograph2::resolution {

// Views into the caller's ids and into `class_bases`; valid while those are.
using SeenSet = std::unordered_set<std::string_view>;

// The first member named `method` on the chain from `cls_id`, or nullptr.
// Every class visited is added to `seen` (a new empty set per lookup).
const SymbolId* _resolve_on_class_chain(std::string_view cls_id, std::string_view method,
                                        const ClassBases& class_bases,
                                        const decltype(SymbolTables::members_by_parent_and_name)& members,
                                        SeenSet& seen);

// The same lookup with a set of its own.
const SymbolId* resolve_on_class_chain(std::string_view cls_id, std::string_view method,
                                       const ClassBases& class_bases,
                                       const decltype(SymbolTables::members_by_parent_and_name)& members);

}  // namespace sorvo::cartograph2::resolution
