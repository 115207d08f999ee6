#include "cartograph2/resolution/scope_tables.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <unordered_map>
#include <vector>

#include "cartograph2/declarations/structure_node.h"
#include "cartograph2/declarations/uid_tags.h"
#include "common/depth_guard.h"

namespace sorvo::cartograph2::resolution {

namespace {

// One file's nodes as the owner tables take them, walk order; each table
// takes its strings from here, so the owners carry their own copy of their
// ids. Views point into the record.
struct FileOwners {
  std::string_view family;
  std::vector<SymbolId> ids;  // every node's
  std::vector<size_t> id_hashes;  // the StringHash of each of ids
  struct Owner {
    std::string_view name;
    SymbolId id;
    size_t hash;  // of (name, family) in by_family_
  };
  std::vector<Owner> owners;  // the nodes neither callable nor a style rule
};

struct OwnerWalk {
  FileOwners& out;
  const Str& path;
  bool with_ids;  // fill out.ids
  const OwnerNames* only;  // the owner names kept (null: every one)
  DepthGuard guard;

  void walk(const Array& list) {
    DepthGuard::Enter enter(guard);
    for (const Value& node : list) {
      const NodeMembers m(node);
      const Str& qualified_name = str_member(m.qualified_name, "qualified_name");
      const Str& type = str_member(m.type, "type");
      const Str& name = str_member(m.name, "name");
      const bool owner = !is_function_kind(type) && !is_style_rule(type) && (!only || only->contains(name.view()));
      if (owner || with_ids) {
        SymbolId id = make_id(path, qualified_name);
        if (owner) out.owners.push_back({name, id, ScopeOwnerTables::family_hash(name, out.family)});
        if (with_ids) {
          out.id_hashes.push_back(StringHash{}(id));
          out.ids.push_back(std::move(id));
        }
      }
      if (m.children && !m.children->is_null()) walk(opt_list_member(m.children, "children"));
    }
  }
};

FileOwners file_owners(const Value& r, bool with_ids = true, const OwnerNames* only = nullptr) {
  const Str& path = req_str(r, "path");
  const Str* language = opt_str(r, "language");
  FileOwners out;
  out.family = language ? language_family(*language) : std::string_view();
  OwnerWalk w{out, path, with_ids, only};
  w.walk(opt_list(r, "structure"));
  return out;
}

// The owner name of a definitions key: its last "::" component, then its
// last "." component, untagged.
std::string owner_name_of(std::string_view qual) {
  size_t cut = qual.rfind("::");
  std::string_view last = cut == std::string_view::npos ? qual : qual.substr(cut + 2);
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(dot + 1);
  return strip_uid_tags(last);
}

// Adds a scope's names to the names it already has: a name it has takes
// the entries after its own, a new one comes last.
void add_names(Object& into, Object&& names) {
  // Found by scanning while few, else through an index of `into`. The
  // index holds views of its keys, inline ones among them: room is made
  // first, so that no push moves them.
  into.items().reserve(into.size() + names.size());
  std::unordered_map<std::string_view, size_t> at;
  const bool indexed = into.size() * names.size() > 64;
  if (indexed)
    for (size_t i = 0; i < into.size(); ++i) at.emplace(into.items()[i].first.view(), i);
  for (auto& [name, entries] : names.items()) {
    Value* have = nullptr;
    if (!indexed) {
      have = into.find(name);
    } else if (auto it = at.find(name.view()); it != at.end()) {
      have = &into.items()[it->second].second;
    }
    if (!have) {
      into.push(std::move(name), std::move(entries));
      if (indexed) at.emplace(into.items().back().first.view(), into.size() - 1);
      continue;
    }
    Array& list = have->as_array();
    for (Value& e : entries.as_array()) list.emplace_back(std::move(e));
  }
}

Value take(Value& r, std::string_view key) {
  Value out;
  if (Value* v = r.get(key)) {
    out = std::move(*v);
    r.as_object().erase(key);
  }
  return out;
}

}  // namespace

void ScopeOwnerTables::add_owner_to(FamilyMap& shard, const FamilyView& key, SymbolId id) {
  // Looked up by view first: most names repeat, and the key costs two strings.
  auto it = shard.find(key);
  if (it == shard.end())
    it = shard.emplace(FamilyKey{std::string(key.name), std::string(key.family), key.hash}, OwnerIds{}).first;
  it->second.push(std::move(id));
}

void ScopeOwnerTables::OwnerIds::erase_one(const SymbolId& id) {
  if (n_ == 0) return;
  if (first_ == id) {
    if (rest_.empty()) {
      first_ = SymbolId();
    } else {
      first_ = std::move(rest_.front());
      rest_.erase(rest_.begin());
    }
    --n_;
    return;
  }
  if (auto at = std::find(rest_.begin(), rest_.end(), id); at != rest_.end()) {
    rest_.erase(at);
    --n_;
  }
}

void ScopeOwnerTables::add_owner(const std::string& name, SymbolId id, std::string_view family) {
  const size_t h = family_hash(name, family);
  add_owner_to(by_family_[ShardedIds::shard_of_hash(h)], FamilyView{name, family, h}, std::move(id));
}

const SymbolId* ScopeOwnerTables::unique_owner(std::string_view name, std::string_view family) const {
  const size_t h = family_hash(name, family);
  const FamilyMap& shard = by_family_[ShardedIds::shard_of_hash(h)];
  auto it = shard.find(FamilyView{name, family, h});
  return it != shard.end() && it->second.size() == 1 ? &it->second.front() : nullptr;
}

void ScopeOwnerTables::replace_file(const ScopeOwnerTables& old, const ScopeOwnerTables& fresh) {
  for (const SymbolId& id : old.real_ids) real_ids.erase(id);
  for (size_t k = 0; k < ShardedIds::kShards; ++k) {
    FamilyMap& mine = by_family_[k];
    for (const auto& [key, ids] : old.by_family_[k]) {
      auto it = mine.find(key);
      if (it == mine.end()) continue;
      OwnerIds& have = it->second;
      ids.each([&](const SymbolId& id) { have.erase_one(id); });  // one occurrence for each of the file's
      if (have.size() == 0) mine.erase(it);
    }
  }
  for (const SymbolId& id : fresh.real_ids) real_ids.insert(id);
  for (size_t k = 0; k < ShardedIds::kShards; ++k)
    for (const auto& [key, ids] : fresh.by_family_[k]) {
      OwnerIds& have = by_family_[k][key];
      ids.each([&](const SymbolId& id) { have.push(id); });
    }
}

// Fills the owner tables from the files' shares, one shard of a table at a
// time; each takes the strings it keeps from the shares, so owner_by_name
// (copying) must have read them first.
struct OwnerFill {
  static void real_ids(std::vector<FileOwners>& shares, size_t k, ScopeOwnerTables& t) {
    ShardedIds::Shard& into = t.real_ids.shard(k);
    size_t n = 0;
    for (const FileOwners& f : shares)
      for (size_t h : f.id_hashes) n += ShardedIds::shard_of_hash(h) == k;
    into.reserve(n);
    for (FileOwners& f : shares)
      for (size_t i = 0; i < f.ids.size(); ++i)
        if (ShardedIds::shard_of_hash(f.id_hashes[i]) == k) into.insert_or_find_hashed(std::move(f.ids[i]), f.id_hashes[i]);
  }
  static void owners(std::vector<FileOwners>& shares, size_t k, ScopeOwnerTables& t) {
    ScopeOwnerTables::FamilyMap& into = t.by_family_[k];
    for (FileOwners& f : shares)
      for (FileOwners::Owner& o : f.owners)
        if (ShardedIds::shard_of_hash(o.hash) == k)
          t.add_owner_to(into, ScopeOwnerTables::FamilyView{o.name, f.family, o.hash}, std::move(o.id));
  }
};

namespace {

void add_owner_names(const FileOwners& f, ScopeOwnerTables& t) {
  for (const FileOwners::Owner& o : f.owners) t.owner_by_name.get_or_create(std::string(o.name)).push_back(o.id);
}

}  // namespace

void _scope_owners_of_file(const Value& r, ScopeOwnerTables& t, bool with_owner_by_name) {
  std::vector<FileOwners> one;
  one.push_back(file_owners(r));
  if (with_owner_by_name) add_owner_names(one.front(), t);
  for (size_t k = 0; k < ShardedIds::kShards; ++k) {
    OwnerFill::owners(one, k, t);
    OwnerFill::real_ids(one, k, t);
  }
}

namespace {

using QualifiedNames = OrderedSet<std::string_view>;

// The qualified names of a record's nodes at any depth; views into it.
void collect_qualified_names(const Array& list, QualifiedNames& out, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  for (const Value& node : list) {
    const NodeMembers m(node);
    out.insert(str_member(m.qualified_name, "qualified_name"));
    if (m.children && !m.children->is_null()) collect_qualified_names(opt_list_member(m.children, "children"), out, guard);
  }
}

}  // namespace

namespace {

ScopeOwnerTables owner_tables(const Array& results, bool with_owner_by_name, const Spread& spread, bool ids_by_file,
                              const OwnerNames* only) {
  ScopeOwnerTables t;
  t.ids_by_file = ids_by_file;
  std::vector<FileOwners> shares(results.size());
  spread(results.size(), [&](size_t i, unsigned) { shares[i] = file_owners(results[i], !t.ids_by_file, only); });
  if (with_owner_by_name)
    for (const FileOwners& f : shares) add_owner_names(f, t);
  // Each shard of the other two reads its own part of the shares and fills
  // only itself, so they all fill side by side, each from every share in
  // walk order.
  constexpr size_t K = ShardedIds::kShards;
  spread(2 * K, [&](size_t task, unsigned) {
    if (task < K) OwnerFill::real_ids(shares, task, t);
    else OwnerFill::owners(shares, task - K, t);
  });
  // The shares' own blocks, freed on the workers.
  spread(shares.size(), [&](size_t i, unsigned) { shares[i] = FileOwners(); });
  return t;
}

}  // namespace

ScopeOwnerTables _scope_owner_tables(const Array& results, bool with_owner_by_name, const Spread& spread,
                                     bool ids_by_file) {
  return owner_tables(results, with_owner_by_name, spread, ids_by_file && ids_name_their_file(results), nullptr);
}

std::optional<UnownedScopes> unowned_scopes_of(const Value& r) {
  try {
    UnownedScopes out;
    const Object* defs = opt_map(r, "_scope_defs");
    if (!defs) return out;
    QualifiedNames own_names;
    DepthGuard guard;
    collect_qualified_names(opt_list(r, "structure"), own_names, guard);
    for (uint32_t i = 0; i < defs->size(); ++i) {
      const std::string_view qual = defs->items()[i].first.view();
      if (qual == "<module>" || own_names.contains(qual)) continue;
      out.positions.push_back(i);
      out.owner_names.push_back(owner_name_of(qual));
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

ScopeOwnerTables scope_owners_by_file(const Array& results, std::vector<std::optional<UnownedScopes>>& unowned,
                                      const Spread& spread) {
  unowned.assign(results.size(), std::nullopt);
  spread(results.size(), [&](size_t i, unsigned) { unowned[i] = unowned_scopes_of(results[i]); });
  OwnerNames names;
  for (const auto& u : unowned) {
    // A malformed record: every owner, as its pass fails anyway.
    if (!u) return owner_tables(results, false, spread, true, nullptr);
    names.insert(u->owner_names.begin(), u->owner_names.end());
  }
  return owner_tables(results, false, spread, true, &names);
}

namespace {

// Files one record's scaffolding straight into `out`: the same as merging
// its own fragment, since a fragment's keys and names reach the merged
// tables in their first-appearance order either way.
void scope_tables_into(Value& r, const ScopeOwnerTables& owners, ScopeTables& out, Array* removed = nullptr,
                       const UnownedScopes* unowned = nullptr) {
  const std::string path = req_str(r, "path").str();
  const Str* language = opt_str(r, "language");
  const std::string_view family = language ? language_family(*language) : std::string_view();
  // Whether path::qual names a node; views into the record's structure,
  // which the pass leaves alone.
  QualifiedNames own_names;
  if (owners.ids_by_file && !unowned && r.get("_scope_defs")) {
    DepthGuard guard;
    collect_qualified_names(opt_list(r, "structure"), own_names, guard);
  }
  size_t next_unowned = 0;
  auto is_node = [&](size_t at, std::string_view qual, const std::string& id) {
    if (unowned) {
      // The positions ascend, as the keys are read.
      while (next_unowned < unowned->positions.size() && unowned->positions[next_unowned] < at) ++next_unowned;
      return next_unowned == unowned->positions.size() || unowned->positions[next_unowned] != at;
    }
    return owners.ids_by_file ? own_names.contains(qual) : owners.real_ids.contains(id);
  };

  Value scope_defs = take(r, "_scope_defs");
  if (!scope_defs.is_null()) {
    if (!scope_defs.is_object()) throw TypeError("'_scope_defs' must be a map");
    for (size_t at = 0; at < scope_defs.as_object().size(); ++at) {
      auto& [qual, names] = scope_defs.as_object().items()[at];
      std::string key = make_id(path, qual);
      bool owned = false;
      if (qual != "<module>" && !is_node(at, qual, key))
        if (const SymbolId* owner = owners.unique_owner(owner_name_of(qual), family)) key = *owner, owned = true;
      if (!names.is_object()) throw TypeError("a scope's definitions must be a map");
      for (const auto& [name, entries] : names.as_object())
        if (!entries.is_array()) throw TypeError("a name's definitions must be a list");
      // A scope new to the file takes the file's names whole.
      auto [scope, fresh] = out.defs.insert_new(std::move(key), std::move(names.as_object()));
      if (!fresh) add_names(*scope, std::move(names.as_object()));
      else if (owned) out.owned_defs.push_back(static_cast<uint32_t>(out.defs.size() - 1));
    }
  }
  Value recv = take(r, "_recv_scopes"), statics = take(r, "_static_fns"), impls = take(r, "_impl_types");
  Value scope_flow = take(r, "_scope_flow");
  if (!scope_flow.is_null()) {
    if (!scope_flow.is_object()) throw TypeError("'_scope_flow' must be a map");
    for (auto& [qual, lines] : scope_flow.as_object()) out.flow.set(make_id(path, qual), std::move(lines));
  }
  if (removed)
    for (Value* v : {&scope_defs, &recv, &statics, &impls, &scope_flow})
      if (!v->is_null()) removed->emplace_back(std::move(*v));
}

}  // namespace

ScopeTables _scope_tables_for_file(Value& r, const ScopeOwnerTables& owners, Array* removed,
                                   const UnownedScopes* unowned) {
  ScopeTables out;
  scope_tables_into(r, owners, out, removed, unowned);
  return out;
}

void merge_scope_tables(ScopeTables& into, ScopeTables&& fragment) {
  for (auto& [key, names] : fragment.defs) {
    // A scope new to the run takes the fragment's lists whole.
    auto [scope, fresh] = into.defs.insert_new(std::move(key), std::move(names));
    if (!fresh) add_names(*scope, std::move(names));
  }
  for (auto& [key, lines] : fragment.flow) into.flow.set(std::move(key), std::move(lines));
}

FileDefs file_defs_of(ScopeTables&& t) {
  FileDefs out;
  out.defs = to_value(std::move(t.defs));
  out.owned = std::move(t.owned_defs);
  return out;
}

Object merge_file_defs(std::vector<FileDefs>& files) {
  // A key of one file meets a key of another only when one of them was
  // filed under an owner's id, which names the owner's file. Those keys
  // and every key of such a file go through an index; the others are
  // appended as they come.
  std::unordered_set<std::string_view> owner_files;
  size_t n = 0;
  for (const FileDefs& f : files) {
    n += f.defs.size();
    for (uint32_t i : f.owned) {
      const std::string_view key = f.defs.items()[i].first.view();
      owner_files.insert(key.substr(0, key.find("::")));
    }
  }
  Object out;
  // Room for every key first: the index holds views of the keys, inline
  // ones among them, which no push may move.
  out.items().reserve(n);
  std::unordered_map<std::string_view, size_t> at;
  for (FileDefs& f : files) {
    std::optional<bool> file_indexed;  // of the file's own keys
    size_t next_owned = 0;
    for (uint32_t i = 0; i < f.defs.size(); ++i) {
      auto& [key, names] = f.defs.items()[i];
      const bool owned = next_owned < f.owned.size() && f.owned[next_owned] == i;
      if (owned) ++next_owned;
      if (!owned && !file_indexed) {
        const std::string_view id = key.view();
        file_indexed = owner_files.contains(id.substr(0, id.find("::")));
      }
      if (!owned && !*file_indexed) {
        out.push(std::move(key), std::move(names));
        continue;
      }
      if (auto it = at.find(key.view()); it != at.end()) {
        add_names(out.items()[it->second].second.as_object(), std::move(names.as_object()));
        continue;
      }
      out.push(std::move(key), std::move(names));
      at.emplace(out.items().back().first.view(), out.size() - 1);
    }
    f = FileDefs();
  }
  return out;
}

Object to_value(DefsTable&& defs) {
  Object out;
  out.items().reserve(defs.size());
  for (auto& [key, names] : defs) out.push(key, std::move(names));
  return out;
}

Object to_value(FlowTable&& flow) {
  Object out;
  out.items().reserve(flow.size());
  for (auto& [key, lines] : flow) out.push(std::move(key), std::move(lines));
  return out;
}

std::pair<Object, Object> build_scope_tables(Array& results) {
  if (ids_name_their_file(results)) {
    // The owners and the merge the batch passes take: file by file.
    std::vector<std::optional<UnownedScopes>> unowned;
    const ScopeOwnerTables owners = scope_owners_by_file(results, unowned);
    std::vector<FileDefs> defs;
    defs.reserve(results.size());
    Object flow;
    for (size_t i = 0; i < results.size(); ++i) {
      ScopeTables t = _scope_tables_for_file(results[i], owners, nullptr, unowned[i] ? &*unowned[i] : nullptr);
      for (auto& [key, lines] : t.flow) flow.push(std::move(key), std::move(lines));
      defs.push_back(file_defs_of(std::move(t)));
    }
    return {merge_file_defs(defs), std::move(flow)};
  }
  ScopeOwnerTables owners = _scope_owner_tables(results);
  ScopeTables tables;
  for (Value& r : results) scope_tables_into(r, owners, tables);
  return {to_value(std::move(tables.defs)), to_value(std::move(tables.flow))};
}

}  // namespace sorvo::cartograph2::resolution
