// The project-wide `defs` and `flow` tables: each file's per-scope
// definitions and control lines keyed by the scope's SymbolId. Field writes
// filed under an owner key that names no node of their file (a C++ member
// defined out of line) move to the one class of that name.
#pragma once
#include <array>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"
#include "cartograph2/resolution/spread.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// Ids split by hash into shards, so that a table over every file fills one
// shard per worker; iteration goes shard by shard.
class ShardedIds {
 public:
  static constexpr size_t kShards = 16;
  // Flat: an id costs no node of its own.
  using Shard = OrderedSet<SymbolId>;
  static_assert(sizeof(size_t) == 8);
  static size_t shard_of_hash(size_t hash) { return hash >> 60; }
  static size_t shard_of(std::string_view id) { return shard_of_hash(StringHash{}(id)); }

  bool contains(std::string_view id) const {
    const size_t h = StringHash{}(id);
    return shards_[shard_of_hash(h)].contains_hashed(id, h);
  }
  void insert(SymbolId id) {
    const size_t h = StringHash{}(id);
    shards_[shard_of_hash(h)].insert_or_find_hashed(std::move(id), h);
  }
  void erase(const SymbolId& id) { shards_[shard_of(id)].erase_unordered(id); }
  Shard& shard(size_t k) { return shards_[k]; }
  size_t size() const {
    size_t n = 0;
    for (const Shard& s : shards_) n += s.size();
    return n;
  }

  class iterator {
   public:
    iterator(const ShardedIds* t, size_t k) : t_(t), k_(k) { settle(); }
    const std::string& operator*() const { return *at_; }
    iterator& operator++() {
      ++at_;
      if (at_ == t_->shards_[k_].end()) {
        ++k_;
        settle();
      }
      return *this;
    }
    bool operator!=(const iterator& o) const { return k_ != o.k_ || (k_ < kShards && at_ != o.at_); }

   private:
    // Moves to the first id of shard k_ or a later one.
    void settle() {
      while (k_ < kShards && t_->shards_[k_].empty()) ++k_;
      if (k_ < kShards) at_ = t_->shards_[k_].begin();
    }
    const ShardedIds* t_;
    size_t k_;
    decltype(std::declval<const Shard&>().begin()) at_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, kShards}; }

 private:
  std::array<Shard, kShards> shards_;
};

struct ScopeOwnerTables {
  // path::qualified_name of every structure node at any depth.
  ShardedIds real_ids;
  // Set when real_ids is left empty: every record's path is its own, so a
  // record's scope keys are looked for among its own nodes.
  bool ids_by_file = false;
  // bare name -> ids of the non-callable nodes of that name, walk order
  // (style-rule nodes left out; an id can occur twice). Only filled when
  // asked for: the scope tables read the two above.
  OrderedMap<std::string, std::vector<SymbolId>> owner_by_name;

  // The one owner of `name` among the nodes of the language family of
  // `family`, or nullptr when there is none or several.
  const SymbolId* unique_owner(std::string_view name, std::string_view family) const;
  void add_owner(const std::string& name, SymbolId id, std::string_view family);
  // Takes out what `old` (the tables of one file) added and puts in what
  // `fresh` (that file's tables now) adds. Neither fills owner_by_name, nor
  // does this table.
  void replace_file(const ScopeOwnerTables& old, const ScopeOwnerTables& fresh);
  // The hash of (name, family) in by_family_, and the shard that holds it.
  static size_t family_hash(std::string_view name, std::string_view family) {
    return PairHash{}(PairView(name, family));
  }
  static size_t family_shard(std::string_view name, std::string_view family) {
    return ShardedIds::shard_of_hash(family_hash(name, family));
  }

 private:
  friend struct OwnerFill;
  // (name, family) -> the owners of that name in that family, sharded by the
  // key's hash as real_ids is; only the one of a single owner is ever read,
  // so their order does not matter.
  // A (name, family) key carries its hash, computed once per node as the
  // walk finds it.
  struct FamilyKey {
    std::string name, family;
    size_t hash;
  };
  struct FamilyView {
    std::string_view name, family;
    size_t hash;
  };
  struct FamilyHash {
    using is_transparent = void;
    template <class K>
    size_t operator()(const K& k) const noexcept { return k.hash; }
  };
  struct FamilyEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return a.hash == b.hash && std::string_view(a.name) == b.name && std::string_view(a.family) == b.family;
    }
  };
  // The owners of one (name, family), the first one inline: most names
  // have a single owner.
  class OwnerIds {
   public:
    size_t size() const { return n_; }
    const SymbolId& front() const { return first_; }
    void push(SymbolId id) {
      if (n_++ == 0) first_ = std::move(id);
      else rest_.push_back(std::move(id));
    }
    // Removes one occurrence of id, when there is one; the others keep
    // their order.
    void erase_one(const SymbolId& id);
    template <class F>
    void each(F f) const {
      if (n_) f(first_);
      for (const SymbolId& r : rest_) f(r);
    }

   private:
    size_t n_ = 0;
    SymbolId first_;
    std::vector<SymbolId> rest_;
  };
  using FamilyMap = std::unordered_map<FamilyKey, OwnerIds, FamilyHash, FamilyEq>;
  void add_owner_to(FamilyMap& shard, const FamilyView& key, SymbolId id);
  std::array<FamilyMap, ShardedIds::kShards> by_family_;
};

// scope id -> name -> DefEntry list (both levels insertion-ordered). A
// scope's names are the file's own object, taken whole: its names are
// distinct, as a file's analysis leaves them.
using DefsTable = OrderedMap<std::string, Object>;
// scope id -> FlowLine list as the file analysis left it.
using FlowTable = OrderedMap<std::string, Value>;

struct ScopeTables {
  DefsTable defs;
  FlowTable flow;
  // Positions in `defs` of the scopes filed under an owner's id, when first
  // entered so: the one kind of key an id of another file may spell.
  std::vector<uint32_t> owned_defs;
};

// One file's definitions in the map's form, for a merge by concatenation
// when ids name their file (ids_name_their_file).
struct FileDefs {
  Object defs;
  std::vector<uint32_t> owned;  // ScopeTables::owned_defs
};
FileDefs file_defs_of(ScopeTables&& t);
// The defs table of every file's, in walk order: that of merge_scope_tables
// over their ScopeTables. Moves from the files.
Object merge_file_defs(std::vector<FileDefs>& files);

// The owner tables over every record's structure; changes nothing.
// The files are read on `spread`'s workers and the tables filled side by side;
// the tables are those of a sequential build.
// With `ids_by_file`, real_ids is left empty where the paths allow it (see
// ScopeOwnerTables::ids_by_file).
ScopeOwnerTables _scope_owner_tables(const Array& results, bool with_owner_by_name = true, const Spread& spread = {},
                                     bool ids_by_file = false);
using OwnerNames = std::unordered_set<std::string, StringHash, std::equal_to<>>;
// The scopes of a record that name none of its nodes ("<module>" aside),
// where ids name their file: their positions in its `_scope_defs` and the
// owner names they look up. nullopt for a malformed record, which its pass
// reports.
struct UnownedScopes {
  std::vector<uint32_t> positions;
  std::vector<std::string> owner_names;
};
std::optional<UnownedScopes> unowned_scopes_of(const Value& r);
// The owner tables of records whose ids name their file (ids_by_file set),
// holding only the owners of the names their unowned scopes look up; each
// record's unowned_scopes_of into `unowned`.
ScopeOwnerTables scope_owners_by_file(const Array& results, std::vector<std::optional<UnownedScopes>>& unowned,
                                      const Spread& spread = {});

// Adds one record's entries to `t`.
void _scope_owners_of_file(const Value& r, ScopeOwnerTables& t, bool with_owner_by_name);

// One record's fragments; removes _scope_defs, _scope_flow, _recv_scopes,
// _static_fns and _impl_types from it, what is left of them into `removed`
// when given (for the caller to free where it costs less) or else freed.
// `unowned`, when given, is the record's unowned_scopes_of.
ScopeTables _scope_tables_for_file(Value& r, const ScopeOwnerTables& owners, Array* removed = nullptr,
                                   const UnownedScopes* unowned = nullptr);

// Merges a fragment: definitions extend the per-name lists, flow replaces.
void merge_scope_tables(ScopeTables& into, ScopeTables&& fragment);

Object to_value(DefsTable&& defs);
Object to_value(FlowTable&& flow);

// The batch pass: (defs, flow); consumes the scaffolding of every record.
std::pair<Object, Object> build_scope_tables(Array& results);

}  // namespace sorvo::cartograph2::resolution
