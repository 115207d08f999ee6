/*
 * Narrows an incremental update to the files whose results may have changed. Import resolution,
 * coupling metadata and raw class ancestry are compared with what the shared CouplingState kept
 * from the previous update, and the differences collect as affected keys, bare names and language
 * buckets. _compute_affected turns these into a set of files, and incremental_ancestry widens that
 * set until class bases settle. Each step overwrites the stored state it has just compared, so the
 * steps need their declared order and one object serves one update.
 */
#include "cartograph2/driver/affected_set.h"

#include <algorithm>

#include "cartograph2/declarations/uid_tags.h"
#include "cartograph2/files/import_resolution.h"
#include "cartograph2/files/posix_path.h"
#include "common/errors.h"

namespace sorvo::cartograph2::incremental {

bool is_cohort_lang(std::string_view language) {
  return language == "rust" || language == "c" || language == "cpp" || language == "ruby";
}

// C and C++ share one bucket, so a changed C file also marks the C++ files as affected, and the
// reverse.
std::string _cohort(std::string_view language) {
  if (language == "c" || language == "cpp") return "cfam";
  return std::string(language);
}

// The text after the last '|' wins; without a bar it is the text after the first ':', so "k:ns::f"
// gives "ns::f". With neither separator the result is empty.
std::string bare_of(std::string_view tagged) {
  size_t bar = tagged.rfind('|');
  if (bar != std::string_view::npos) return std::string(tagged.substr(bar + 1));
  size_t colon = tagged.find(':');
  if (colon == std::string_view::npos) return std::string();
  return std::string(tagged.substr(colon + 1));
}

void add_bare_delta(const NameSet& tagged, KeySet& out) {
  for (const std::string& t : tagged) out.insert(bare_of(t));
}

// Whole tagged entries are compared, not bare names: "f:run" on one side and "m:run" on the other
// still put "run" in the delta.
void add_bare_delta_symdiff(const NameSet& a, const NameSet& b, KeySet& out) {
  for (const std::string& t : a)
    if (!b.contains(t)) out.insert(bare_of(t));
  for (const std::string& t : b)
    if (!a.contains(t)) out.insert(bare_of(t));
}

// An import that resolves to nothing still adds an empty list, so positions stay aligned with the
// imports and a later resolution shows up as a difference.
ImportSig import_signature(const Value& record) {
  ImportSig sig;
  for (const Value& imp : res::opt_list(record, "imports")) {
    std::vector<std::string> one;
    for (const Value& p : res::opt_list(imp, "resolved")) one.push_back(res::as_str(p, "a resolved path").str());
    sig.push_back(std::move(one));
  }
  return sig;
}

// The arguments are held by reference and must outlive this object. The previous paths are copied
// here because coupling_refresh later changes the metadata keys they come from.
AffectedSet::AffectedSet(const std::vector<std::string>& ordered, const std::vector<Value*>& records,
                         const KeyMap<Value*>& by_key, const std::vector<std::string>& changed,
                         const std::vector<std::string>& deleted, CouplingState& state)
    : ordered_(ordered), records_(records), by_key_(by_key), changed_(changed), deleted_(deleted), st_(state) {
  changed_set.insert(changed.begin(), changed.end());
  deleted_set.insert(deleted.begin(), deleted.end());
  for (const auto& [key, m] : st_.meta) previous_paths_.insert(key);
}

std::vector<std::string> AffectedSet::import_coupling() {
  bool file_set_changed = !deleted_.empty();
  for (const std::string& k : changed_)
    if (!previous_paths_.contains(k)) { file_set_changed = true; break; }

  std::vector<std::string> visited;
  // Unchanged files keep their resolution when the file set is the same: it
  // depends only on their own imports and on the set of analysed paths.
  bool any = file_set_changed;
  // With an unchanged file set, the import maps are needed only if some changed key is in the
  // walk; otherwise the whole block is skipped.
  for (size_t i = 0; !any && i < ordered_.size(); ++i) any = changed_set.contains(ordered_[i]);
  if (any) {
    std::vector<std::string> paths;
    paths.reserve(records_.size());
    for (const Value* r : records_) paths.push_back(res::req_str(*r, "path").str());
    if (!st_.import_maps || st_.import_map_paths != paths) {
      st_.import_maps = std::make_shared<const ImportMaps>(build_import_maps(paths));
      st_.import_map_paths = std::move(paths);
    }
    const ImportMaps& maps = *st_.import_maps;
    for (size_t i = 0; i < ordered_.size(); ++i) {
      const std::string& key = ordered_[i];
      bool is_changed = changed_set.contains(key);
      if (!file_set_changed && !is_changed) continue;
      Value& rec = *records_[i];
      if (!rec.is_object()) throw TypeError("a file record must be a mapping");
      resolve_imports_one(rec.as_object(), maps);
      ImportSig sig = import_signature(rec);
      auto it = st_.import_sig.find(key);
      // The comparison must come before the new signature replaces the stored one. Changed files
      // are left out because _compute_affected starts from them anyway; a missing old signature
      // counts as a difference.
      if (!is_changed && (it == st_.import_sig.end() || it->second != sig)) import_affected.insert(key);
      if (it == st_.import_sig.end()) st_.import_sig.emplace(key, std::move(sig));
      else it->second = std::move(sig);
      visited.push_back(key);
    }
  }
  for (const std::string& k : deleted_) st_.import_sig.erase(k);
  return visited;
}

void AffectedSet::coupling_refresh(KeyMap<Coupling> fresh) {
  for (const std::string& key : changed_) {
    auto f = fresh.find(key);
    if (f == fresh.end()) throw KeyError(key);
    Coupling& nm = f->second;
    auto old = st_.meta.find(key);
    if (old == st_.meta.end()) {
      add_bare_delta(nm.def_names, delta);
      add_bare_delta(nm.member_names, delta);
    } else {
      add_bare_delta_symdiff(old->second.def_names, nm.def_names, delta);
      add_bare_delta_symdiff(old->second.member_names, nm.member_names, delta);
      // Both the old and the new language are marked, so a file that moves from one cohort to
      // another affects the files of both.
      if (is_cohort_lang(old->second.language)) cohort_buckets.insert(_cohort(old->second.language));
    }
    if (is_cohort_lang(nm.language)) cohort_buckets.insert(_cohort(nm.language));
    // This comes last because it overwrites the old metadata and moves from the new, both of which
    // the delta above reads.
    st_.meta.insert_or_assign(key, std::move(nm));
  }
  for (const std::string& key : deleted_) {
    auto old = st_.meta.find(key);
    if (old == st_.meta.end()) continue;
    add_bare_delta(old->second.def_names, delta);
    add_bare_delta(old->second.member_names, delta);
    if (is_cohort_lang(old->second.language)) cohort_buckets.insert(_cohort(old->second.language));
    st_.meta.erase(old);
  }
}

// Order matters in both tables, and differing lengths compare unequal because std::equal gets both
// end iterators.
bool same_ancestry(const AncestryRaw& a, const AncestryRaw& b) {
  auto same_entry = [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.path == y.second.path && x.second.bases == y.second.bases;
  };
  return std::equal(a.class_ids.begin(), a.class_ids.end(), b.class_ids.begin(), b.class_ids.end()) &&
         std::equal(a.raw.begin(), a.raw.end(), b.raw.begin(), b.raw.end(), same_entry);
}

void AffectedSet::raw_ancestry_refresh() {
  // The previous merge survives only if nothing was deleted, the walk is identical, and no changed
  // file is new or has a different share. The loop below stores every new share even once this is
  // false, since the merge reads them all.
  bool keep = st_.merged_valid && deleted_.empty() && st_.merged_walk == ordered_;
  for (const std::string& k : deleted_) st_.ancestry_raw.erase(k);
  for (const std::string& key : changed_) {
    auto r = by_key_.find(key);
    if (r == by_key_.end()) throw KeyError(key);
    AncestryRaw pair;
    res::_collect_raw_extends(*r->second, pair.class_ids, pair.raw);
    auto old = st_.ancestry_raw.find(key);
    if (old == st_.ancestry_raw.end()) {
      keep = false;
      st_.ancestry_raw.emplace(key, std::move(pair));
      continue;
    }
    if (keep && !same_ancestry(old->second, pair)) keep = false;
    old->second = std::move(pair);
  }
  if (keep) return;
  // Cleared until the rebuild is complete, so an exception halfway cannot leave a partial merge
  // marked as valid.
  st_.merged_valid = false;
  st_.merged_class_ids = res::ClassIds();
  st_.merged_raw = res::RawExtendsTable();
  for (const std::string& key : ordered_) {
    auto it = st_.ancestry_raw.find(key);
    if (it == st_.ancestry_raw.end()) continue;
    for (const SymbolId& id : it->second.class_ids) st_.merged_class_ids.insert(id);
    for (const auto& [id, entry] : it->second.raw) st_.merged_raw.set(id, entry);
  }
  st_.merged_walk = ordered_;
  st_.merged_valid = true;
  ++st_.merged_generation;
}

KeySet AffectedSet::_compute_affected(const KeySet& delta_now) const {
  KeySet aff = changed_set;
  aff.insert(import_affected.begin(), import_affected.end());
  for (const std::string& key : ordered_) {
    if (aff.contains(key)) continue;
    auto m = st_.meta.find(key);
    // Without metadata there are no references to test, so the file counts as affected.
    if (m == st_.meta.end()) {
      aff.insert(key);
      continue;
    }
    if (is_cohort_lang(m->second.language) && cohort_buckets.contains(_cohort(m->second.language))) {
      aff.insert(key);
      continue;
    }
    if (delta_now.empty()) continue;
    const NameSet& referenced = m->second.referenced;
    bool meets = false;
    // Walks the smaller set and looks up in the larger, stopping at the first shared name.
    if (delta_now.size() <= referenced.size()) {
      for (const std::string& name : delta_now)
        if ((meets = referenced.contains(name))) break;
    } else {
      for (const std::string& name : referenced)
        if ((meets = delta_now.contains(name))) break;
    }
    if (meets) aff.insert(key);
  }
  return aff;
}

namespace {

// The bare name a class id is mentioned by.
std::string class_bare_name(std::string_view id) {
  // The "::" cut goes first so that a dot in the file path is not mistaken for a name separator:
  // "src/a.py::Outer#class.Inner#class" becomes "Outer#class.Inner#class", then "Inner#class",
  // then "Inner".
  size_t colons = id.rfind("::");
  if (colons != std::string_view::npos) id = id.substr(colons + 2);
  size_t dot = id.rfind('.');
  if (dot != std::string_view::npos) id = id.substr(dot + 1);
  return strip_uid_tags(id);
}

// A missing class and one with an empty list compare equal, which matches incremental_ancestry not
// storing empty lists.
const std::vector<SymbolId>& entry_or_empty(const res::ClassBases& table, std::string_view id) {
  static const std::vector<SymbolId> none;
  const std::vector<SymbolId>* e = table.find(id);
  return e ? *e : none;
}

}  // namespace

void AffectedSet::incremental_ancestry(const KeyMap<std::string>& key_by_relpath, const BaseResolver& resolve_base,
                                       const LinkMerger& merge_links) {
  const res::ClassBases& prev = st_.class_bases_prev;
  KeySet resolved_once;
  auto file_affected = [&](const res::RawExtends& e) {
    auto k = key_by_relpath.find(e.path);
    return k != key_by_relpath.end() && affected.contains(k->second);
  };
  // Each round resolves only classes not yet in resolved_once, so the loop ends at the latest when
  // every raw class has been resolved.
  for (;;) {
    std::vector<const std::pair<SymbolId, res::RawExtends>*> to_resolve;
    for (const auto& item : raw())
      if (!resolved_once.contains(item.first) && file_affected(item.second)) to_resolve.push_back(&item);
    if (to_resolve.empty()) break;
    std::vector<SymbolId> changed_cls;
    for (const auto* item : to_resolve) {
      const auto& [id, entry] = *item;
      std::vector<SymbolId> ids;
      // Names that resolve to no class are dropped; the others keep their declared order.
      for (const std::string& name : entry.bases)
        if (auto b = resolve_base(name, entry.path, id)) ids.push_back(std::move(*b));
      if (!ids.empty()) class_bases.set(id, std::move(ids));
      resolved_once.insert(id);
      if (entry_or_empty(class_bases, id) != entry_or_empty(prev, id)) changed_cls.push_back(id);
    }
    if (changed_cls.empty()) break;
    KeyMap<std::vector<std::string_view>> children;
    // The previous table supplies links of classes not resolved again, the current one links that
    // are new in this update.
    for (const res::ClassBases* table : std::initializer_list<const res::ClassBases*>{&prev, &class_bases})
      for (const auto& [cls, bases] : *table)
        for (const SymbolId& b : bases) children[b].push_back(cls);
    // Collects the changed classes and all their descendants; the set also stops cycles. If B
    // extends A, C extends B and A's bases change, the names of A, B and C all join the delta, so
    // files mentioning only C are affected too.
    KeySet seen(changed_cls.begin(), changed_cls.end());
    std::vector<std::string_view> stack(changed_cls.begin(), changed_cls.end());
    while (!stack.empty()) {
      std::string_view c = stack.back();
      stack.pop_back();
      auto it = children.find(c);
      if (it == children.end()) continue;
      for (std::string_view child : it->second)
        if (seen.insert(std::string(child)).second) stack.push_back(child);
    }
    for (const std::string& cls : seen) delta.insert(class_bare_name(cls));
    // The delta only grows, so the recomputed set keeps its earlier files and may bring in more
    // classes for the next round.
    affected = _compute_affected(delta);
  }
  // The table in the classes' own order, whichever were resolved again: an
  // update that changes no base then leaves it equal to the previous one.
  res::ClassBases in_order;
  for (const auto& [id, entry] : raw()) {
    if (resolved_once.contains(id)) {
      // Moving is fine here because class_bases is replaced right after the loop; the previous
      // table is copied from instead, as it is still compared below.
      if (std::vector<SymbolId>* b = class_bases.find(id)) in_order.set(id, std::move(*b));
    } else if (const std::vector<SymbolId>* p = prev.find(id); p && !p->empty()) {
      in_order.set(id, *p);
    }
  }
  class_bases = std::move(in_order);
  merged_links = merge_links(class_bases);
  // Compared after the links are merged, since the stored table includes them, and before the
  // assignment below, because prev refers to that same stored table.
  bases_changed = !std::equal(class_bases.begin(), class_bases.end(), prev.begin(), prev.end());
  if (bases_changed) st_.class_bases_prev = class_bases;
}

}  // namespace sorvo::cartograph2::incremental
