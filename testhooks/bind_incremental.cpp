// Test hooks of the incremental update: the test deciding whether the kept
// whole-project tables still hold for a file's new record, how the latest
// update came by those tables and what they answer, and the copy every
// update makes of the merged map (the benchmark times it on its own).
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <set>
#include <string>

#include "cartograph2/declarations/uid_tags.h"
#include "cartograph2/driver/incremental_py.h"
#include "cartograph2/driver/incremental_update.h"
#include "cartograph2/driver/py_objects.h"
#include "common/arena_reuse.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace inc = sorvo::cartograph2::incremental;
namespace res = sorvo::cartograph2::resolution;
using sorvo::Array;
using sorvo::Value;

namespace {

// Turns the whole-project tables into plain Python dicts, sets and tuples, so a test can compare
// kept tables with freshly built ones by equality. digest() gathers families, names and paths from
// the records, then puts those questions to the tables, using name_table() for the two name
// tables. The incremental_tables_digest hook runs it twice over the same records, once for each
// set of tables. Since Python objects are built throughout, the GIL must be held. The remaining
// hooks expose arena reuse, the table input test, the source of the last tables and the map copy.
nb::str s(std::string_view v) { return nb::str(v.data(), v.size()); }

// The file part of an id ("path::qualified name"; the test trees' paths
// hold no "::").
std::string_view path_of(std::string_view id) { return id.substr(0, id.find("::")); }

// What a name table answers: each name's list, and for every name the
// per-file, per-family and untagged-form lookups the resolution asks.
nb::dict name_table(const res::NameTable& t, const std::set<std::string>& families) {
  nb::dict out;
  for (const auto& [name, ids] : t) {
    if (ids.empty()) continue;  // an emptied name reads as absent
    nb::dict d;
    d["ids"] = nb::cast(ids);
    nb::dict in_file, in_family, untagged;
    for (const std::string& id : ids) {
      std::string_view path = path_of(id);
      // Keyed by path, so several ids from one file ask the same question and write the same entry
      // again.
      const res::Positions in = t.positions_in_file(name, path);
      in_file[s(path)] = nb::cast(std::vector<uint32_t>(in.begin(), in.end()));
      // The lookup gets the id with its tags stripped and answers with a stored id, or null, which
      // is shown as None.
      std::string bare = sorvo::cartograph2::strip_uid_tags(id);
      const std::string* hit = t.first_untagged_equal(name, bare);
      untagged[s(bare)] = hit ? nb::object(s(*hit)) : nb::none();
    }
    for (const std::string& f : families) {
      res::NameTable::FamilyCount c = t.in_family(name, f);
      // Families without an entry are left out. This also guards the next line, which dereferences
      // first unchecked, while second may be null even when the count is not zero.
      if (!c.count) continue;
      in_family[s(f)] = nb::make_tuple(c.count, s(*c.first), c.second ? nb::object(s(*c.second)) : nb::none());
    }
    d["in_file"] = in_file;
    d["in_family"] = in_family;
    d["untagged"] = untagged;
    out[s(name)] = d;
  }
  return out;
}

// Collects names from the whole structure tree. A node without a string name adds nothing, but its
// children are still visited; a value that is not an array ends the descent.
void node_names(const Value& list, std::set<std::string>& out) {
  if (!list.is_array()) return;
  for (const Value& n : list.as_array()) {
    if (const Value* name = n.get("name"); name && name->is_string()) out.insert(name->as_string().str());
    if (const Value* kids = n.get("children")) node_names(*kids, out);
  }
}

nb::dict digest(const inc::ProjectTables& t, const std::vector<const Value*>& records) {
  // Sets drop the repeats, so each name and family is asked about once however many records hold
  // it.
  std::set<std::string> families, names, module_names;
  std::vector<std::string> paths;
  for (const Value* r : records) {
    // Language and path are read without a null check, so every record must carry both. Structure
    // and _scope_defs are optional.
    families.emplace(res::language_family(r->get("language")->as_string()));
    paths.push_back(r->get("path")->as_string().str());
    if (const Value* st = r->get("structure")) node_names(*st, names);
    if (const Value* defs = r->get("_scope_defs"))
      if (const Value* m = defs->get("<module>"); m && m->is_object())
        for (const auto& [name, entries] : m->as_object()) module_names.insert(name.str());
  }
  const res::ResolutionTables& T = t.T;
  nb::dict out;
  nb::dict nodes;
  // A node with no parent maps to None, so it still shows up as a key.
  for (const auto& [id, parent] : T.nodes) nodes[s(id)] = parent ? nb::object(s(*parent)) : nb::none();
  out["nodes"] = nodes;
  // Python sets compare without regard to order, so two tables that hold the same entries in a
  // different iteration order still give equal digests.
  nb::set statics, members, real_ids, owners, aliases, bindings, module_defs;
  for (const std::string& id : T.static_ids) statics.add(s(id));
  for (const auto& [key, id] : T.members) members.add(nb::make_tuple(s(key.first), s(key.second), s(id)));
  out["static_ids"] = statics;
  out["members"] = members;
  out["top_level_by_name"] = name_table(T.top_level_by_name, families);
  out["top_level_classes"] = name_table(T.top_level_classes, families);
  for (const std::string& id : t.owners.real_ids) real_ids.add(s(id));
  // Owners are read through unique_owner rather than by iteration, so every name is tried with
  // every family and only the pairs that have an answer are recorded.
  for (const std::string& name : names)
    for (const std::string& f : families)
      if (const std::string* one = t.owners.unique_owner(name, f)) owners.add(nb::make_tuple(s(name), s(f), s(*one)));
  out["real_ids"] = real_ids;
  out["unique_owners"] = owners;
  for (const std::string& name : module_names) {
    // Two kinds of answer share this set: (path, name) pairs here and (name, family, count, first)
    // tuples below. Their lengths differ, so they cannot be taken for each other.
    for (const std::string& path : paths)
      if (t.module_def_names.binds(path, name)) module_defs.add(nb::make_tuple(s(path), s(name)));
    for (const std::string& f : families) {
      const std::string* first = nullptr;
      // first is filled in by the call and read only when the count is not zero.
      if (size_t n = t.module_def_names.count_binding(name, f, &first))
        module_defs.add(nb::make_tuple(s(name), s(f), n, s(*first)));
    }
  }
  out["module_def_names"] = module_defs;
  for (const auto& [path, inner] : T.module_aliases)
    for (const auto& [alias, target] : inner) aliases.add(nb::make_tuple(s(path), s(alias), s(target)));
  for (const auto& [path, inner] : T.name_bindings)
    for (const auto& [local, b] : inner) bindings.add(nb::make_tuple(s(path), s(local), s(b.path), s(b.name)));
  out["module_aliases"] = aliases;
  out["name_bindings"] = bindings;
  nb::dict includes;
  for (const auto& [path, targets] : T.includes) includes[s(path)] = nb::cast(targets);
  out["includes"] = includes;
  nb::set overloads;
  // The index is part of the tuple, so the order of the overloads counts and two equal ones stay
  // apart: at positions 0 and 1 they give two entries, not one.
  for (const auto& [key, list] : T.overloads)
    for (size_t i = 0; i < list.size(); ++i)
      overloads.add(nb::make_tuple(s(key.first), s(key.second), i, s(list[i].id), list[i].shape.required,
                                   list[i].shape.fixed, list[i].shape.varargs, s(list[i].shape.key)));
  out["overloads"] = overloads;
  return out;
}

void bind_incremental_hooks(nb::module_& m) {
  m.def("arena_reuse_install", [] { sorvo::arena_reuse::install(); });
  m.def("arena_reuse_state", [] {
    return nb::make_tuple(sorvo::arena_reuse::installed(), sorvo::arena_reuse::kept_bytes(),
                          sorvo::arena_reuse::kBudget);
  });
  m.def("incremental_same_table_inputs", [](nb::handle a, nb::handle b) {
    return inc::same_table_inputs(sorvo::nbs::from_py(a), sorvo::nbs::from_py(b));
  });
  m.def("incremental_last_tables", [] {
    switch (inc::last_tables_source()) {
      case inc::Update::Tables::kept: return "kept";
      case inc::Update::Tables::patched: return "patched";
      // Leaves the switch for the shared return below. With no default label, the compiler can
      // warn when an enumerator is not handled.
      case inc::Update::Tables::built: break;
    }
    return "built";
  });
  // (what the kept tables answer, what tables built anew from the same
  // records answer), or None when no update has kept tables.
  m.def("incremental_tables_digest", []() -> nb::object {
    sorvo::cartograph2::pyincremental::KeptTables kept = sorvo::cartograph2::pyincremental::kept_tables();
    if (!kept.tables) return nb::none();
    Array records;
    // The kept records are reached through pointers, while the builder takes an Array of values,
    // so each one is copied in.
    for (const Value* r : kept.leans) records.push_back(*r);
    // Passing on the kept tables' own ordered setting keeps that from being a source of
    // difference.
    std::unique_ptr<inc::ProjectTables> fresh = inc::build_project_tables(records, kept.tables->ordered);
    // Both digests use the same records, so both tables are asked the same questions.
    return nb::make_tuple(digest(*kept.tables, kept.leans), digest(*fresh, kept.leans));
  });
  m.def("incremental_copy", [](nb::handle o) {
    // release() gives up the reference and steal_or_throw takes it over, so the copy is neither
    // leaked nor freed twice.
    return sorvo::nbs::steal_or_throw(sorvo::cartograph2::pyobj::copy_of(o.ptr()).release());
  });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 81, bind_incremental_hooks);
