// The resolution tables as the host sees them (dicts, lists, sets and tuples
// keyed as the passes key them) and back, plus the argument checks of the
// host-facing passes. For binding files only: it needs nanobind.
#pragma once
#include <nanobind/nanobind.h>

#include <string>

#include "cartograph2/resolution/call_tables.h"
#include "cartograph2/resolution/callee_resolution.h"
#include "cartograph2/resolution/class_ancestry.h"
#include "cartograph2/resolution/instance_types.h"
#include "cartograph2/resolution/scope_tables.h"
#include "cartograph2/resolution/symbol_indexes.h"
#include "common/nb_args.h"

namespace sorvo::cartograph2::pytables {

namespace nb = nanobind;
namespace res = sorvo::cartograph2::resolution;

using sorvo::nbs::dict_arg;
using sorvo::nbs::kind_of;
using sorvo::nbs::record_arg;
using sorvo::nbs::records_arg;
using sorvo::nbs::shaped;
using sorvo::nbs::text_arg;
using sorvo::nbs::texts_arg;
using sorvo::nbs::write_back;

// ---- native -> host ----

nb::object opt_id(const std::string* id);
nb::dict py_nodes(const res::NodesTable& nodes);
nb::dict py_names(const res::NameTable& t);
nb::dict py_members(const res::MembersTable& m);
template <class Set>
nb::set py_set(const Set& s) {
  nb::set out;
  for (const auto& id : s) out.add(nb::str(id.data(), id.size()));
  return out;
}
nb::set py_links(const res::MergedLinks& links);
nb::dict py_aliases(const res::ModuleAliases& a);
nb::dict py_bindings(const res::NameBindings& b);
nb::dict py_bases(const res::ClassBases& cb);
nb::tuple py_symbol_tables(const res::SymbolTables& t);
nb::dict py_call_tables(const res::ResolutionTables& t);

// ---- host -> native (TypeError naming the table on a wrong shape) ----

res::NodesTable nodes_of(nb::handle h, const char* name);
res::NameTable names_of(nb::handle h, const char* name);
res::MembersTable members_of(nb::handle h, const char* name);
res::OrderedSet<std::string> id_set_of(nb::handle h, const char* name);
res::ModuleAliases aliases_of(nb::handle h, const char* name);
res::FileAliases file_aliases_of(nb::handle h, const char* name);
res::NameBindings bindings_of(nb::handle h, const char* name);
res::FileBindings file_bindings_of(nb::handle h, const char* name);
res::ClassBases bases_of(nb::handle h, const char* name);
res::MergedLinks links_of(nb::handle h, const char* name);
res::InstanceTypeTable instance_of_of(nb::handle h, const char* name);
// A ResolutionTables dict (every key required, as the readers look them up).
res::ResolutionTables call_tables_of(nb::handle h, const char* name);

// Enters every entry of `fresh` into the caller's table (dict or set) that
// lacks it or holds another value, keeping the table and, where a value
// stays a list, that list. The passes that fill tables only add or replace.
void sync_table(nb::handle target, nb::handle fresh);

}  // namespace sorvo::cartograph2::pytables
