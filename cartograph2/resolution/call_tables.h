// The tables bundle the call and reference passes resolve against, built
// once per pass from the records as they stand.
#pragma once
#include "cartograph2/resolution/class_ancestry.h"
#include "cartograph2/resolution/import_tables.h"
#include "cartograph2/resolution/include_graph.h"
#include "cartograph2/resolution/instance_types.h"
#include "cartograph2/resolution/overloads.h"
#include "cartograph2/resolution/spread.h"
#include "cartograph2/resolution/symbol_indexes.h"

namespace sorvo::cartograph2::resolution {

// The eleven tables, in their fixed order (the host-facing form keeps it).
struct ResolutionTables {
  decltype(SymbolTables::nodes) nodes;
  NameTable top_level_by_name;
  decltype(SymbolTables::members_by_parent_and_name) members;
  NameTable top_level_classes;
  OrderedSet<SymbolId> static_ids;
  ModuleAliases module_aliases;
  NameBindings name_bindings;
  ClassIds class_ids;
  ClassBases class_bases;
  MergedLinks merged_links;
  InstanceTypeTable instance_of;
  // Beside the eleven: the resolved includes of the c and c++ files, and
  // the overloads that `members` keeps one of.
  IncludeGraph includes;
  OverloadTable overloads;
};

// Independent tables are built side by side on `spread`'s workers; the
// tables are those of a sequential build.
ResolutionTables _call_tables(const Array& results, const Spread& spread = {});

}  // namespace sorvo::cartograph2::resolution
