// Which files an incremental update must resolve again, and the parts of the
// incremental state that decision reads: per-file coupling metadata, import
// signatures, raw ancestry and the previous update's ancestry table.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cartograph2/driver/coupling_meta.h"
#include "cartograph2/resolution/class_ancestry.h"
#include "cartograph2/resolution/ordered.h"
#include "common/value.h"

namespace sorvo::cartograph2 {
struct ImportMaps;
}

namespace sorvo::cartograph2::incremental {

namespace res = resolution;
using res::SymbolId;

using KeySet = std::unordered_set<std::string, res::StringHash, std::equal_to<>>;
template <class V>
using KeyMap = std::unordered_map<std::string, V, res::StringHash, std::equal_to<>>;

// One file's coupling metadata.
using Coupling = driver::CouplingMeta;
using NameSet = driver::NameSet;

// rust, c, cpp, ruby: declarations spread over several files.
bool is_cohort_lang(std::string_view language);
// "cfam" for c and cpp, the language itself otherwise.
std::string _cohort(std::string_view language);

// The bare name of a def_names or member_names entry.
std::string bare_of(std::string_view tagged);
void add_bare_delta(const NameSet& tagged, KeySet& out);
// Adds the bare names of the entries in exactly one of a and b.
void add_bare_delta_symdiff(const NameSet& a, const NameSet& b, KeySet& out);

// Per import, its resolved paths in order.
using ImportSig = std::vector<std::vector<std::string>>;
ImportSig import_signature(const Value& record);

struct AncestryRaw {
  res::ClassIds class_ids;
  res::RawExtendsTable raw;
};

bool same_ancestry(const AncestryRaw& a, const AncestryRaw& b);

// The coupling part of the incremental state, keyed by cache key.
struct CouplingState {
  KeyMap<Coupling> meta;
  KeyMap<ImportSig> import_sig;
  KeyMap<AncestryRaw> ancestry_raw;
  res::ClassBases class_bases_prev;  // empty when the state had none
  // Every file's raw ancestry merged in walk order, kept while the walk and
  // every file's share stay the same. Whoever replaces an ancestry_raw entry
  // other than through the update clears merged_valid.
  std::vector<std::string> merged_walk;
  res::ClassIds merged_class_ids;
  res::RawExtendsTable merged_raw;
  bool merged_valid = false;
  uint64_t merged_generation = 0;  // counts the merges
  // The import maps of the walk's record paths, kept while those paths stay
  // the same (they depend on nothing else).
  std::vector<std::string> import_map_paths;
  std::shared_ptr<const ImportMaps> import_maps;
};

// resolve_base(name, declaring file path, class id) -> the class it denotes.
using BaseResolver = std::function<std::optional<SymbolId>(std::string_view, std::string_view, std::string_view)>;
// Appends merged-declaration partners to the table; returns the links.
using LinkMerger = std::function<res::MergedLinks(res::ClassBases&)>;

// One update's affected-set computation. The steps run in the order of the
// methods below; each reads what the previous ones left.
class AffectedSet {
 public:
  // `records[i]` is the pristine record of `ordered[i]`; `by_key` holds the
  // pristine record of every key of `ordered` and `changed`; `changed` keeps
  // the caller's order.
  AffectedSet(const std::vector<std::string>& ordered, const std::vector<Value*>& records,
              const KeyMap<Value*>& by_key, const std::vector<std::string>& changed,
              const std::vector<std::string>& deleted, CouplingState& state);

  // Resolves the imports of the visited records in place (all of them when
  // the file set changed, else the changed ones) and signs them. Returns the
  // keys visited, in walk order.
  std::vector<std::string> import_coupling();

  // Stores the new coupling metadata of every changed key (`fresh` holds it,
  // keyed like `changed`) and drops the deleted keys; fills delta and
  // cohort_buckets.
  void coupling_refresh(KeyMap<Coupling> fresh);

  // Refreshes the changed files' raw ancestry and merges every file's (or
  // keeps the previous merge when no share changed).
  void raw_ancestry_refresh();
  const res::ClassIds& class_ids() const { return st_.merged_class_ids; }
  const res::RawExtendsTable& raw() const { return st_.merged_raw; }

  KeySet _compute_affected(const KeySet& delta_now) const;
  // The first affected set, from the delta of the coupling refresh.
  void first_affected() { affected = _compute_affected(delta); }

  // Resolves the classes of affected files again until no resolved base list
  // changes, widening delta and affected; carries the others' previous bases
  // over, merges declaration links and stores the new table as the previous
  // one. `key_by_relpath` maps a record path to its cache key.
  void incremental_ancestry(const KeyMap<std::string>& key_by_relpath, const BaseResolver& resolve_base,
                            const LinkMerger& merge_links);

  // Working values of the update.
  KeySet changed_set, deleted_set;
  KeySet import_affected;
  KeySet delta;
  KeySet cohort_buckets;
  KeySet affected;
  res::ClassBases class_bases;
  res::MergedLinks merged_links;
  bool bases_changed = true;  // class_bases differs from the previous table

 private:
  const std::vector<std::string>& ordered_;
  const std::vector<Value*>& records_;
  const KeyMap<Value*>& by_key_;
  const std::vector<std::string>& changed_;
  const std::vector<std::string>& deleted_;
  CouplingState& st_;
  KeySet previous_paths_;
};

}  // namespace sorvo::cartograph2::incremental
