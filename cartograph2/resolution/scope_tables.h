// The project-wide `defs` and `flow` tables: each file's per-scope
// definitions and control lines keyed by the scope's SymbolId. Field writes
// filed under an owner key that names no node of their file (a C++ member
// defined out of line) move to the one class of that name.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

struct ScopeOwnerTables {
  // path::qualified_name of every structure node at any depth.
  std::unordered_set<std::string, StringHash, std::equal_to<>> real_ids;
  // bare name -> ids of the non-callable nodes of that name, walk order
  // (style-rule nodes left out; an id can occur twice).
  OrderedMap<std::string, std::vector<SymbolId>> owner_by_name;

  // The one owner of `name` among the nodes of the language family of
  // `family`, or nullptr when there is none or several.
  const SymbolId* unique_owner(std::string_view name, std::string_view family) const;
  void add_owner(const std::string& name, const SymbolId& id, std::string_view family);

 private:
  struct Count {
    size_t n = 0;
    SymbolId first;
  };
  // (name, family) -> how many owners, and the first.
  std::unordered_map<PairKey, Count, PairHash, PairEq> by_family_;
};

// scope id -> name -> DefEntry list (both levels insertion-ordered).
using DefsTable = OrderedMap<std::string, OrderedMap<std::string, Array>>;
// scope id -> FlowLine list as the file analysis left it.
using FlowTable = OrderedMap<std::string, Value>;

struct ScopeTables {
  DefsTable defs;
  FlowTable flow;
};

// The owner tables over every record's structure; changes nothing.
ScopeOwnerTables _scope_owner_tables(const Array& results);

// One record's fragments; removes _scope_defs, _scope_flow, _recv_scopes,
// _static_fns and _impl_types from it.
ScopeTables _scope_tables_for_file(Value& r, const ScopeOwnerTables& owners);

// Merges a fragment: definitions extend the per-name lists, flow replaces.
void merge_scope_tables(ScopeTables& into, ScopeTables&& fragment);

Object to_value(DefsTable&& defs);
Object to_value(FlowTable&& flow);

// The batch pass: (defs, flow); consumes the scaffolding of every record.
std::pair<Object, Object> build_scope_tables(Array& results);

}  // namespace sorvo::cartograph2::resolution
