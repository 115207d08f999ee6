/*
 * Brings the stored whole-project resolution state in line with a set of changed and deleted
 * files, redoing the per-file work for the files the change affects. An Update runs in two phases:
 * plan refreshes coupling and ancestry, keeps, patches or rebuilds the shared tables, and settles
 * which walk positions are affected. needs_whole then names the positions whose records are still
 * lean, and these have to be made whole before resolve runs. resolve reads the tables and turns
 * each affected record into a fragment and a post record. NativeState outlives the Update, so each
 * plan starts from the tables and fragments an earlier one left.
 */
#include "cartograph2/driver/incremental_update.h"

#include <atomic>
#include <exception>
#include <functional>
#include <stdexcept>

#include "cartograph2/driver/coupling_meta.h"
#include "cartograph2/driver/worker_pool.h"
#include "cartograph2/resolution/call_edges.h"
#include "cartograph2/resolution/call_records.h"
#include "cartograph2/resolution/external_calls.h"
#include "cartograph2/resolution/merge_ancestry_links.h"
#include "cartograph2/resolution/symbol_indexes.h"
#include "common/depth_guard.h"
#include "common/errors.h"

namespace sorvo::cartograph2::incremental {

namespace {
// Written by plan and read by last_tables_source; it reads as built until a first plan has chosen
// its tables.
std::atomic<Update::Tables> latest_tables_source{Update::Tables::built};
}  // namespace

bool is_lean_key(std::string_view key) {
  for (std::string_view k : kLeanKeys)
    if (key == k) return true;
  return false;
}

namespace {

// An object's items other than the `skip` keys, compared in order.
template <class Same>
bool same_items_except(const Object& x, const Object& y, std::initializer_list<std::string_view> skip, Same&& same) {
  auto skipped = [&](std::string_view k) {
    for (std::string_view s : skip)
      if (k == s) return true;
    return false;
  };
  // Both iterators step over skipped keys on their own, so a skipped key may be present on one
  // side only or stand at a different place without making the objects differ.
  auto ix = x.begin(), iy = y.begin();
  for (;;) {
    while (ix != x.end() && skipped(ix->first)) ++ix;
    while (iy != y.end() && skipped(iy->first)) ++iy;
    // Both sides must run out together; an item left over on either one is a difference.
    if (ix == x.end() || iy == y.end()) return ix == x.end() && iy == y.end();
    // Keys are matched by position, so {a, b} and {b, a} count as different. The order of items is
    // part of what is compared.
    if (ix->first != iy->first || !same(ix->first, ix->second, iy->second)) return false;
    ++ix;
    ++iy;
  }
}

bool same_nodes(const Value& a, const Value& b, DepthGuard& guard) {
  if (!a.is_array() || !b.is_array()) return a == b;
  const Array& x = a.as_array();
  const Array& y = b.as_array();
  if (x.size() != y.size()) return false;
  // The one guard is handed down the recursion, so it counts the nesting of children lists, not
  // the number of nodes.
  DepthGuard::Enter enter(guard);
  for (size_t i = 0; i < x.size(); ++i) {
    if (!x[i].is_object() || !y[i].is_object()) {
      if (!(x[i] == y[i])) return false;
      continue;
    }
    bool same = same_items_except(x[i].as_object(), y[i].as_object(), {"start_line", "end_line"},
                                  [&](std::string_view k, const Value& u, const Value& v) {
                                    // Line numbers are ignored at each level reached through
                                    // "children"; under any other key a nested line number still
                                    // counts as a difference.
                                    return k == "children" ? same_nodes(u, v, guard) : u == v;
                                  });
    if (!same) return false;
  }
  return true;
}

// The "<module>" entries of two `_scope_defs` values.
bool same_module_defs(const Value& a, const Value& b) {
  if (!a.is_object() || !b.is_object()) return a == b;
  const Value* x = a.as_object().find("<module>");
  const Value* y = b.as_object().find("<module>");
  // Missing on both sides is the same; missing on one side is a change.
  if (!x || !y) return !x && !y;
  if (!x->is_object() || !y->is_object()) return *x == *y;
  auto same_entries = [](std::string_view, const Value& u, const Value& v) {
    if (!u.is_array() || !v.is_array()) return u == v;
    const Array& p = u.as_array();
    const Array& q = v.as_array();
    if (p.size() != q.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      if (!p[i].is_object() || !q[i].is_object()) {
        if (!(p[i] == q[i])) return false;
        continue;
      }
      // An entry may move to another line, but its other items must match in value and order.
      if (!same_items_except(p[i].as_object(), q[i].as_object(), {"line"},
                             [](std::string_view, const Value& s, const Value& t) { return s == t; }))
        return false;
    }
    return true;
  };
  // With nothing to skip, the module's names themselves must match, in the same order.
  return same_items_except(x->as_object(), y->as_object(), {}, same_entries);
}

// Runs `side` on a worker of the process's pool while `main` runs here;
// inline after `main` when no worker has taken it up by then. The first
// failure is rethrown once both are done.
void run_alongside(const std::function<void()>& side, const std::function<void()>& main) {
  std::exception_ptr side_error;
  auto run_side = [&] {
    try {
      side();
    } catch (...) {
      side_error = std::current_exception();
    }
  };
  // The worker uses run_side and side_error by reference, both locals of this call, so the call
  // must not be left before the helper is withdrawn or finished.
  driver::WorkerRun helper(1, [&](unsigned) { run_side(); });
  std::exception_ptr main_error;
  try {
    main();
  } catch (...) {
    // Held back instead of left to escape, because the side may still be running on this stack
    // frame.
    main_error = std::current_exception();
  }
  // A successful withdraw means no worker took the side up, so it runs here, unless main has
  // failed and its result is no longer wanted. Otherwise finish waits for the worker, after which
  // side_error can be read.
  if (!helper.withdraw()) helper.finish();
  else if (!main_error) run_side();
  // When both have failed, main's error is thrown and the side's is dropped.
  if (main_error) std::rethrow_exception(main_error);
  if (side_error) std::rethrow_exception(side_error);
}

// The pointers go into the array itself, so they hold only while it is not resized; resolve
// empties records in place and keeps the slots.
std::vector<Value*> pointers_of(Array& records) {
  std::vector<Value*> out;
  out.reserve(records.size());
  for (Value& r : records) out.push_back(&r);
  return out;
}

// Covers the records outside the walk as well as those in it. The walk's are put in last and
// overwrite, so a key found in both leads to the walk's record.
KeyMap<Value*> records_by_key(UpdateInput& in) {
  KeyMap<Value*> out;
  for (auto& [key, rec] : in.outside) out.emplace(key, &rec);
  for (size_t i = 0; i < in.ordered.size(); ++i) out.insert_or_assign(in.ordered[i], &in.records[i]);
  return out;
}

}  // namespace

// Tells whether two versions of a record would give the same project tables. Only lean keys are
// compared, and line shifts in "structure" and "_scope_defs" are ignored, so adding a blank line
// at the top of a file need not cost a table update. A false "different" only costs work, while a
// false "same" would keep stale tables.
bool same_table_inputs(const Value& a, const Value& b) {
  if (!a.is_object() || !b.is_object()) return a == b;
  std::vector<const Object::Item*> x, y;
  for (const auto& item : a.as_object())
    if (is_lean_key(item.first)) x.push_back(&item);
  for (const auto& item : b.as_object())
    if (is_lean_key(item.first)) y.push_back(&item);
  if (x.size() != y.size()) return false;
  DepthGuard guard;
  for (size_t i = 0; i < x.size(); ++i) {
    const Key& key = x[i]->first;
    if (key != y[i]->first) return false;
    const Value& u = x[i]->second;
    const Value& v = y[i]->second;
    bool same = key == "structure" ? same_nodes(u, v, guard) : key == "_scope_defs" ? same_module_defs(u, v) : u == v;
    if (!same) return false;
  }
  return true;
}

// Members are initialised in the order the class declares them, not the order written here. aff_
// is built from record_ptrs_ and by_key_, so those two must be declared before it.
Update::Update(UpdateInput& in, NativeState& st)
    : in_(in),
      st_(st),
      record_ptrs_(pointers_of(in.records)),
      by_key_(records_by_key(in)),
      aff_(in.ordered, record_ptrs_, by_key_, in.changed, in.deleted, st.coupling) {
  if (in.records.size() != in.ordered.size() || in.full.size() != in.ordered.size())
    throw ValueError("one record per ordered key is needed");
  for (size_t i = 0; i < in.ordered.size(); ++i) position_.emplace(in.ordered[i], i);
}

// The order of the steps matters: import coupling runs before the table check, which reads
// import_visited, and the tables must be settled before the ancestry resolver is built on them.
// affected_positions comes last, once ancestry has had its chance to add files.
void Update::plan() {
  for (const std::string& key : in_.changed) {
    auto p = position_.find(key);
    if (p != position_.end() && !in_.full[p->second]) throw ValueError("a changed record must be whole");
  }
  // Import coupling, on the pristine records themselves.
  for (const std::string& key : aff_.import_coupling()) import_visited.push_back(position_.at(key));

  // Coupling refresh.
  KeyMap<Coupling> fresh;
  // A changed key need not be in the walk, since by_key_ holds the outside records too; a key
  // found in neither is an error.
  for (const std::string& key : in_.changed) {
    auto r = by_key_.find(key);
    if (r == by_key_.end()) throw KeyError(key);
    fresh.insert_or_assign(key, driver::file_coupling_meta(*r->second));
  }
  aff_.coupling_refresh(std::move(fresh));
  // With its keys gone, a deleted file that comes back later must be resolved again, or the check
  // at the end of resolve fails.
  for (const std::string& key : in_.deleted) {
    st_.frag_keys.erase(key);
    st_.post_keys.erase(key);
  }

  aff_.raw_ancestry_refresh();

  // Whole-project tables: those of the previous update while every file's
  // share of them is the same, patched where a few files' shares changed,
  // else anew from every record.
  const Array& records = in_.records;
  // Three outcomes: no value means the old tables cannot be compared and are rebuilt, an empty
  // list means they are kept, and a list such as {3} means file 3's share is to be patched.
  std::optional<std::vector<size_t>> table_changes = changed_table_inputs();
  if (table_changes && table_changes->empty()) {
    tables_source_ = Tables::kept;
  } else if (table_changes && patch_tables(*table_changes)) {
    tables_source_ = Tables::patched;
  } else {
    build_tables();
    tables_source_ = Tables::built;
  }
  latest_tables_source.store(tables_source_);
  // Taken only now, because build_tables puts a new object in st_.tables and an earlier reference
  // would still name the old one.
  res::ResolutionTables& T = st_.tables->T;

  aff_.first_affected();

  // Ancestry.
  KeyMap<std::string> key_by_relpath;
  for (size_t i = 0; i < records.size(); ++i) key_by_relpath.insert_or_assign(res::req_str(records[i], "path").str(), in_.ordered[i]);
  res::ModuleDefs module_defs = res::module_defs_of(records);
  res::FileLanguages languages = res::file_languages_of(records);
  res::AncestryResolver resolver =
      res::_make_ancestry_resolver(T.top_level_classes, T.name_bindings, module_defs, languages);
  aff_.incremental_ancestry(
      key_by_relpath,
      [&](std::string_view name, std::string_view path, std::string_view self) { return resolver(name, path, self); },
      [&](res::ClassBases& bases) {
        return res::_merge_ancestry_links(records, aff_.class_ids(), bases, T.top_level_classes);
      });

  // Lists the inheritance links apart from those that came from merging. If A has bases B and C
  // and (A, B) is in merged_links, only A to C is added. This has to happen before resolve swaps
  // class_bases and merged_links out of aff_.
  for (const auto& [cls, bases] : aff_.class_bases)
    for (const SymbolId& base : bases) {
      if (aff_.merged_links.contains(res::PairView(cls, base))) continue;
      inheritance.emplace_back(Object{{"subclass", cls}, {"base", base}});
    }

  // Collected in walk order, which then is the order of fragments and posts.
  for (size_t i = 0; i < in_.ordered.size(); ++i)
    if (aff_.affected.contains(in_.ordered[i])) affected_positions.push_back(i);
}

Update::Tables last_tables_source() { return latest_tables_source.load(); }

// Returns the walk positions whose share of the tables changed, or no value when the old tables
// cannot serve as a base. With five files, fresh records at 1 and 4 and a real difference only at
// 4, the result is {4}.
std::optional<std::vector<size_t>> Update::changed_table_inputs() const {
  const ProjectTables* t = st_.tables.get();
  // The kept tables stand for exactly one list of files in one order, so a file added, removed or
  // moved in the walk rules them out.
  if (!t || t->ordered != in_.ordered || !in_.deleted.empty() || !in_.outside.empty()) return std::nullopt;
  if (in_.fresh.size() != in_.ordered.size() || in_.previous.size() != in_.ordered.size()) return std::nullopt;
  // A re-resolved import list is compared below only for fresh records.
  for (size_t i : import_visited)
    if (!in_.fresh[i]) return std::nullopt;
  std::vector<size_t> changed;
  for (size_t i = 0; i < in_.ordered.size(); ++i) {
    // A record that is not fresh is taken as unchanged without being compared.
    if (!in_.fresh[i]) continue;
    // A fresh record with no earlier version has nothing to be compared with.
    if (!in_.previous[i]) return std::nullopt;
    if (!same_table_inputs(*in_.previous[i], in_.records[i])) changed.push_back(i);
  }
  return changed;
}

namespace {

// More changed files than this (a checkout, a tree-wide rename) rebuild the
// tables: patching is for the few files an edit touches.
constexpr size_t kMostPatchedFiles = 16;

// What one record adds to the symbol and owner tables.
struct FileShare {
  res::SymbolTables sym;
  res::ScopeOwnerTables owners;
  res::OverloadTable overloads;  // its keys are the file's own containers (never a cpp file's)
  // The symbols are indexed first because the overload step reads sym.nodes. Pruning comes last,
  // so the share holds overloads in their pruned form both when they are taken out of the tables
  // and when they are put in.
  explicit FileShare(const Value& r) {
    res::_index_file_symbols(r, sym);
    res::_scope_owners_of_file(r, owners, false);
    res::add_file_overloads(r, sym.nodes, overloads);
    res::prune_overloads(overloads);
  }
};

std::vector<std::string> names_of(const res::NameTable& t) {
  std::vector<std::string> out;
  for (const auto& [name, ids] : t) out.push_back(name);
  return out;
}

bool names_any(const res::NameTable& t, const res::NameSet& names) {
  for (const auto& [name, ids] : t)
    if (names.contains(name)) return true;
  return false;
}

// If either list is missing, the pointers themselves are compared, which is true only when both
// are missing.
bool same_imports(const Value& a, const Value& b) {
  const Value* x = a.get("imports");
  const Value* y = b.get("imports");
  return x && y ? *x == *y : x == y;
}

}  // namespace

// Swaps the changed files' old shares for their new ones inside the kept tables. A false return
// comes before anything has been written, so plan can go on to a full rebuild.
bool Update::patch_tables(const std::vector<size_t>& changed) {
  // Sixteen changed files are still patched; seventeen are not.
  if (changed.size() > kMostPatchedFiles) return false;
  ProjectTables& t = *st_.tables;
  const Array& records = in_.records;
  // Everything that can refuse or throw comes before the first write.
  std::vector<std::pair<FileShare, FileShare>> shares;  // (before, now)
  shares.reserve(changed.size());
  bool imports_changed = false;
  for (size_t i : changed) {
    const Value& before = *in_.previous[i];
    const Value& now = records[i];
    const Str& language = res::req_str(now, "language");
    // A C++ record's out-of-line definitions are tied to classes of other
    // files; a file whose classes that tying looked up changes it too.
    if (res::req_str(before, "path") != res::req_str(now, "path") || res::req_str(before, "language") != language ||
        language == "cpp")
      return false;
    shares.emplace_back(FileShare(before), FileShare(now));
    // Both versions are checked, since dropping a class that a C++ definition was tied to matters
    // as much as adding one with a looked-up name.
    for (const FileShare* s : {&shares.back().first, &shares.back().second})
      if (names_any(s->sym.top_level_classes_by_name, t.cpp_owner_names)) return false;
    if (!same_imports(before, now)) imports_changed = true;
  }
  // Gives the name tables a file's place in the walk from its path, as they know files by path and
  // not by position.
  KeyMap<size_t> walk;  // record path -> walk position
  for (size_t i = 0; i < records.size(); ++i) walk.emplace(res::req_str(records[i], "path"), i);
  auto walk_of = [&](std::string_view path) {
    auto it = walk.find(path);
    if (it == walk.end()) throw std::logic_error("a name table holds a file outside the walk");
    return it->second;
  };

  res::ResolutionTables& T = t.T;
  for (size_t n = 0; n < changed.size(); ++n) {
    const Value& now = records[changed[n]];
    const Str& path = res::req_str(now, "path");
    const Str& language = res::req_str(now, "language");
    const res::SymbolTables& was = shares[n].first.sym;
    const res::SymbolTables& is = shares[n].second.sym;
    // Every key below carries the file's own path: no other file sets it.
    for (const auto& [id, parent] : was.nodes) T.nodes.erase_unordered(id);
    // The old share goes out before the new one comes in: an id the file still defines ends up
    // with its new parent, and one it no longer defines is gone.
    for (const auto& [id, parent] : is.nodes) T.nodes.set(id, parent);
    for (const SymbolId& id : was.static_ids) T.static_ids.erase_unordered(id);
    for (const SymbolId& id : is.static_ids) T.static_ids.insert(id);
    for (const auto& [key, id] : was.members_by_parent_and_name) T.members.erase_unordered(key);
    for (const auto& [key, id] : is.members_by_parent_and_name) T.members.set(key, id);
    for (const auto& [key, list] : shares[n].first.overloads) T.overloads.erase(key);
    for (const auto& [key, list] : shares[n].second.overloads) T.overloads.insert_or_assign(key, list);
    // Names, unlike ids, can be shared by several files, so a name cannot simply be erased. The
    // call gets the names this file used to have, its new entries, and walk_of to place them among
    // other files' entries.
    T.top_level_by_name.replace_file(path, language, names_of(was.top_level_by_name), is.top_level_by_name, walk_of);
    T.top_level_classes.replace_file(path, language, names_of(was.top_level_classes_by_name),
                                     is.top_level_classes_by_name, walk_of);
    t.owners.replace_file(shares[n].first.owners, shares[n].second.owners);
    t.module_def_names.set_record(now);
  }
  // These tables are built from all the records together, so one changed import list rebuilds them
  // in full; if no list changed, the old ones stay.
  if (imports_changed) {
    res::ImportTables imports = res::build_import_tables(records);
    T.module_aliases = std::move(imports.module_aliases);
    T.name_bindings = std::move(imports.name_bindings);
    T.includes = res::build_include_graph(records);
  }
  return true;
}

void Update::build_tables() {
  // This leaves st_.tables empty during the build. If the build throws, the next update finds no
  // tables and builds them anew.
  spent_tables_ = std::move(st_.tables);  // freed with the update's leftovers
  st_.tables = build_project_tables(in_.records, in_.ordered);
}

// Builds the tables from every record and keeps a copy of the file order, which later updates
// compare with their own before reusing them.
std::unique_ptr<ProjectTables> build_project_tables(const Array& records, const std::vector<std::string>& ordered) {
  auto t = std::make_unique<ProjectTables>();
  // The tables read the records only and share nothing: the symbol indexes,
  // the largest, are built beside the others.
  res::SymbolTables sym;
  // The two tasks write to different members of t, and sym belongs to the second alone, so they
  // need no lock.
  run_alongside(
      [&] {
        res::ImportTables imports = res::build_import_tables(records);
        t->T.module_aliases = std::move(imports.module_aliases);
        t->T.name_bindings = std::move(imports.name_bindings);
        t->T.includes = res::build_include_graph(records);
        t->owners = res::_scope_owner_tables(records, false);
        t->module_def_names = res::ModuleDefNames(records);
      },
      [&] { sym = res::build_symbol_indexes(records, &t->cpp_owner_names); });
  // Must wait for both tasks and come before the next line, because it reads sym.nodes, which is
  // then moved away.
  t->T.overloads = res::build_overloads(records, sym.nodes);
  t->T.nodes = std::move(sym.nodes);
  t->T.top_level_by_name = std::move(sym.top_level_by_name);
  t->T.members = std::move(sym.members_by_parent_and_name);
  t->T.top_level_classes = std::move(sym.top_level_classes_by_name);
  t->T.static_ids = std::move(sym.static_ids);
  t->ordered = ordered;
  return t;
}

// Lists the positions that resolve would refuse: affected files, and files with no stored instance
// types, whose records are still lean. If only the second of three files is affected and lean, the
// result is {1}. It depends on the affected set, so it is meaningful only after plan.
std::vector<size_t> Update::needs_whole() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < in_.ordered.size(); ++i)
    if (!in_.full[i] && (aff_.affected.contains(in_.ordered[i]) || !st_.instance_frag.contains(in_.ordered[i])))
      out.push_back(i);
  return out;
}

// Runs after plan and consumes its results. Every record is checked for wholeness before the first
// change to the stored state, so a lean record is refused with that state as plan left it.
void Update::resolve() {
  Array& records = in_.records;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& key = in_.ordered[i];
    if ((aff_.affected.contains(key) || !st_.instance_frag.contains(key)) && !in_.full[i])
      throw ValueError("a record to resolve must be whole");
  }

  res::ResolutionTables& T = st_.tables->T;
  // Instance types.
  res::RubyPaths ruby_paths = res::_ruby_paths(records);
  for (const std::string& key : in_.deleted) st_.instance_frag.erase(key);
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& key = in_.ordered[i];
    // An unaffected file keeps the instance types stored by an earlier update; a file without any
    // gets them now even if nothing affected it.
    if (!aff_.affected.contains(key) && st_.instance_frag.contains(key)) continue;
    st_.instance_frag.insert_or_assign(key, res::_instance_types_for_file(records[i], T.top_level_classes, ruby_paths));
    instance_refreshed.push_back(i);
  }
  // Put together afresh from every file's stored fragment in walk order, so files that were not
  // refreshed are still represented.
  res::InstanceTypeTable instance_of;
  for (const std::string& key : in_.ordered) {
    const res::InstanceTypeTable* frag = nullptr;
    if (auto it = st_.instance_frag.find(key); it != st_.instance_frag.end()) frag = &it->second;
    if (!frag) throw KeyError(key);
    for (const auto& [scope, vars] : *frag) instance_of.set(scope, vars);
  }

  // The parts of the tables bundle that are this update's own.
  ProjectTables& kept = *st_.tables;
  // The class ids are copied only when the merged generation has moved on since the tables last
  // took them.
  if (kept.class_ids_generation != st_.coupling.merged_generation) {
    T.class_ids = aff_.class_ids();
    kept.class_ids_generation = st_.coupling.merged_generation;
  }
  // Swapped, not assigned: the previous update's tables go with this update's
  // leftovers, which are freed off the caller's path.
  std::swap(T.class_bases, aff_.class_bases);
  std::swap(T.merged_links, aff_.merged_links);
  std::swap(T.instance_of, instance_of);
  spent_instance_of_ = std::move(instance_of);

  // The per-file passes. The tables hold no pointer into the records, so an
  // affected record is consumed by its passes: it already is an independent
  // copy of the host's pristine record.
  res::CalleeMemo memo;
  fragments.reserve(affected_positions.size());
  posts.reserve(affected_positions.size());
  for (size_t i : affected_positions) {
    Value rec = std::move(records[i]);
    // The slot stays in place but empty, so positions still line up with in_.ordered. After this,
    // the pointers in record_ptrs_ and by_key_ for this file lead to an empty value.
    records[i] = Value();
    FileFragment frag;
    // The call rows are taken out of the record once, then used for both the edges and the
    // external calls.
    FileCalls calls = res::take_call_rows(rec);
    frag.edges = res::resolve_file_calls(rec, calls, T, &memo);
    frag.refs = res::_resolve_references_for_file(rec, T, st_.tables->module_def_names);
    res::ExternalCallTable external;
    external.merge(res::external_calls_of(rec, calls));
    frag.external = std::move(external.table);
    res::ScopeTables scope = res::_scope_tables_for_file(rec, st_.tables->owners);
    frag.defs = res::to_value(std::move(scope.defs));
    frag.flow = res::to_value(std::move(scope.flow));
    st_.frag_keys.insert(in_.ordered[i]);
    st_.post_keys.insert(in_.ordered[i]);
    fragments.push_back(std::move(frag));
    // What is left of the record becomes the post record. fragments[k] and posts[k] both belong to
    // the file at affected_positions[k].
    posts.push_back(std::move(rec));
  }
  // Every file in the walk must have a fragment and a post record, from this update or an earlier
  // one; a file with neither would otherwise go missing without notice.
  for (const std::string& key : in_.ordered)
    if (!st_.frag_keys.contains(key) || !st_.post_keys.contains(key)) throw KeyError(key);
}

}  // namespace sorvo::cartograph2::incremental
