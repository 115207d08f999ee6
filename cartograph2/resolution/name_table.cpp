/*
 * Keeps, for each bare name, a list of distinct ids and, parallel to it in at_, each id's file
 * number and untagged hash. add and fill build the lists, replace_file rebuilds those that one
 * file touches, and the lookups turn name, path and family into numbers first, so that candidates
 * are narrowed by integer comparison. A list of up to kScanned ids is scanned; a longer one must
 * have an Index in indexes_, which index_of dereferences without checking. A position means the
 * same element in the ids, in at_ and in the index, so a change to one has to reach the others.
 */
#include "cartograph2/resolution/name_table.h"

#include "cartograph2/declarations/uid_tags.h"
#include "cartograph2/resolution/records.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace sorvo::cartograph2::resolution {

namespace {

// Calls f(i) for every i, ascending, with owner[i] == share.
template <class F>
void each_owned(const std::vector<uint8_t>& owner, size_t share, F f) {
  const uint8_t* const own = owner.data();
  const size_t n = owner.size();
  // memchr returns null once no byte matches, also when the remaining length is 0 after a match on
  // the last byte, and that ends the loop. With owner {2, 0, 2} and share 2, f gets 0 and then 2.
  for (const uint8_t* at = own; (at = static_cast<const uint8_t*>(std::memchr(at, int(share), n - (at - own))));
       ++at)
    f(static_cast<size_t>(at - own));
}

}  // namespace

// XORs the upper half of a 64-bit hash into the lower one, so both halves count in the 32 bits
// kept: 0x0000000100000002 becomes 1 ^ 2 = 3.
uint32_t NameTable::fold(size_t h) { return static_cast<uint32_t>(h ^ (h >> 32)); }

uint32_t NameTable::text_hash(std::string_view text) { return fold(std::hash<std::string_view>{}(text)); }

// An id without '#' is its own untagged form, so the given hash is folded and nothing is hashed
// again. This agrees with the other overload only while id_hash equals what
// std::hash<std::string_view> yields for the id.
uint32_t NameTable::untagged_hash(std::string_view id, size_t id_hash) {
  size_t first = id.find('#');
  if (first == std::string_view::npos) return fold(id_hash);
  thread_local std::string untagged;  // one buffer per thread, not a string per id
  strip_uid_tags_at(id, first, untagged);
  return text_hash(untagged);
}

uint32_t NameTable::untagged_hash(std::string_view id) {
  size_t first = id.find('#');
  if (first == std::string_view::npos) return text_hash(id);
  thread_local std::string untagged;
  strip_uid_tags_at(id, first, untagged);
  return text_hash(untagged);
}

// Numbers paths in the order they are first met. The language counts only on that first call: a
// later call with the same path returns the number and leaves its family as it was.
uint32_t NameTable::intern_path(std::string_view path, std::string_view language) {
  // A file's ids come in a run: most calls ask for the path asked last.
  if (last_path_ < paths_.size() && paths_[last_path_] == path) return last_path_;
  const Probe probe(path);
  const long found = find_path(probe);
  if (found >= 0) return last_path_ = static_cast<uint32_t>(found);
  uint32_t i = static_cast<uint32_t>(paths_.size());
  paths_.emplace_back(path);
  path_family_.push_back(intern_family(language_family(language)));
  // paths_ must already hold the new path here, since find_path resolves a position from the index
  // by reading paths_[i]. The hash goes through mix on insertion and on lookup alike.
  path_index_.insert(PositionIndex::mix(probe.hash), i, paths_.size());
  return last_path_ = i;
}

long NameTable::find_path(const Probe& path) const {
  const uint32_t p =
      path_index_.find(PositionIndex::mix(path.hash), [&](uint32_t i) { return paths_[i] == path.text; });
  return p == PositionIndex::npos ? -1 : static_cast<long>(p);
}

uint32_t NameTable::intern_family(std::string_view family) {
  long f = find_family(family);
  if (f >= 0) return static_cast<uint32_t>(f);
  families_.emplace_back(family);
  return static_cast<uint32_t>(families_.size() - 1);
}

// A linear search over the distinct families; -1 means that no path of such a family was ever
// registered.
long NameTable::find_family(std::string_view family) const {
  for (size_t i = 0; i < families_.size(); ++i)
    if (families_[i] == family) return static_cast<long>(i);
  return -1;
}

void NameTable::reserve(size_t ids) {
  const size_t n = entries_.size() + ids;
  entries_.reserve(n);
  at_.reserve(n);
}

// Records position pos, whose at entry must already be written. Positions have to be entered in
// ascending order from 0, because the path check looks at pos - 1 and Fam::note takes the first
// two it sees as the lowest.
void NameTable::Index::enter(const std::vector<At>& at, uint32_t pos, uint32_t family) {
  const uint32_t path = at[pos].path;
  // The first path number below its predecessor ends the sorted state for good, and the earlier
  // positions are then listed per path. With paths 0, 0, 2, 1, position 3 triggers it: by_file
  // gets 0:{0,1} and 2:{2}, and the line after the block adds 1:{3}.
  if (by_path && pos > 0 && path < at[pos - 1].path) {
    by_path = false;
    for (uint32_t q = 0; q < pos; ++q) by_file[at[q].path].push_back(q);
  }
  if (!by_path) by_file[path].push_back(pos);
  auto f = by_family.begin();
  while (f != by_family.end() && f->first != family) ++f;
  if (f == by_family.end()) f = by_family.insert(f, {family, Fam{}});
  f->second.note(pos);
  by_untagged.insert(at[pos].untagged, pos, pos + 1);
}

// In the by_file case the result is a view of the index's own vector, so it must not be kept while
// the list changes.
Positions NameTable::Index::in_file(const std::vector<At>& at, uint32_t path) const {
  if (!by_path) {
    auto it = by_file.find(path);
    return it == by_file.end() ? Positions() : Positions(it->second);
  }
  // Bisection is valid only while paths never decrease. For paths 0, 0, 2, 2, 2, 5 and path 2, lo
  // is 2 and hi is 5, giving a run of 3 from position 2; an absent path gives a run of length 0.
  auto lo = std::lower_bound(at.begin(), at.end(), path, [](const At& a, uint32_t p) { return a.path < p; });
  auto hi = std::upper_bound(lo, at.end(), path, [](uint32_t p, const At& a) { return p < a.path; });
  return Positions::run(static_cast<uint32_t>(lo - at.begin()), static_cast<uint32_t>(hi - lo));
}

const NameTable::Index* NameTable::index_of(size_t e) const {
  if (at_[e].size() <= kScanned) return nullptr;
  return &indexes_.find(static_cast<uint32_t>(e))->second;
}

void NameTable::add(std::string_view name, std::string_view id, std::string_view path, std::string_view language,
                    uint32_t untagged) {
  size_t e = entries_.position(name);
  const bool new_entry = e == entries_.npos;
  if (new_entry) {
    e = entries_.size();
    entries_.append_absent(std::string(name), {});
    at_.emplace_back();
  }
  auto& ids = entries_[e].second;
  auto& at = at_[e];
  const uint32_t p = intern_path(path, language);
  // An id carries its file's path, so a repeat can only be among that file's ids.
  if (const Index* x = index_of(e)) {
    // While the list is sorted by path, a last path below p proves that this file has no id here,
    // and a last path equal to p puts all its ids in the tail run. Otherwise in_file finds them.
    if (x->by_path && at.back().path < p) {
      // a file not yet in the list
    } else if (x->by_path && at.back().path == p) {
      for (size_t pos = at.size(); pos-- > 0 && at[pos].path == p;)
        if (ids[pos] == id) return;
    } else {
      for (uint32_t pos : x->in_file(at, p))
        if (ids[pos] == id) return;
    }
  } else {
    for (size_t pos = 0; pos < ids.size(); ++pos)
      if (at[pos].path == p && ids[pos] == id) return;
  }
  if (ids.empty() && !new_entry) --vacant_;  // an entry emptied by replace_file
  const uint32_t pos = static_cast<uint32_t>(ids.size());
  ids.emplace_back(id);
  at.push_back(At{p, untagged});
  // The ninth id takes the list past kScanned, and index then enters all nine positions from at.
  // Later ids are entered singly, which needs both push_backs above to be done.
  if (at.size() == kScanned + 1) index(static_cast<uint32_t>(e));
  else if (at.size() > kScanned) indexes_.find(static_cast<uint32_t>(e))->second.enter(at, pos, path_family_[p]);
}

void NameTable::unindex(uint32_t e) { indexes_.erase(e); }

void NameTable::index(uint32_t e) {
  if (at_[e].size() <= kScanned) return;
  index_into(e, indexes_[e]);
}

void NameTable::index_into(uint32_t e, Index& x) const {
  const auto& at = at_[e];
  x.by_untagged.reserve(at.size());
  for (uint32_t pos = 0; pos < at.size(); ++pos) x.enter(at, pos, path_family_[at[pos].path]);
}

// The bulk route must give the same lists and the same entry order as calling add for every
// element; one_by_one is the fallback where its assumptions fail.
void NameTable::fill(const std::vector<FileNameAdds>& files, const Spread& spread) {
  auto one_by_one = [&] {
    SymbolId id;
    for (size_t f = 0; f < files.size(); ++f)
      for (const NameAdd& a : *files[f].adds) {
        spell_id(id, files[f].path, a.qualified);
        add(a.name, id, files[f].path, files[f].language, a.untagged);
      }
  };
  // add_placed looks for repeats only in the tail run of a list, which would miss ids of the same
  // file registered before this call.
  if (!entries_.empty() || !paths_.empty()) return one_by_one();
  // A path given twice would split its ids of one name into two runs.
  std::unordered_set<std::string_view> distinct;
  size_t total = 0;
  for (const FileNameAdds& f : files) {
    // A file without adds gets no path number, just as it would get none through add.
    if (f.adds->empty()) continue;
    if (!distinct.insert(f.path).second) return one_by_one();
    total += f.adds->size();
  }
  // Names are entered in add order here; the adds are listed flat with
  // their entry and the path of their file.
  struct Placed {
    const NameAdd* add;
    uint32_t entry;
    uint32_t path;
  };
  std::vector<Placed> placed;
  placed.reserve(total);
  std::vector<uint32_t> counts;
  // A few adds are not worth the threads.
  constexpr size_t kSpreadFrom = size_t(1) << 16;
  // Fewer than 65536 adds make one share. Above that, 8 workers give 32 shares and 20 workers give
  // 64 rather than 80; the cap also keeps a share number within the byte that owner stores.
  const size_t shares = total < kSpreadFrom ? 1 : std::max<size_t>(1, std::min<size_t>(64, size_t(spread.workers) * 4));
  // The share of each add's name, and each share's entries in the order of
  // their first adds (one share: every entry).
  std::vector<uint8_t> owner;
  std::vector<std::vector<uint32_t>> share_entries(shares);
  if (shares == 1) {
    reserve(total);
    counts.reserve(total);
    for (size_t f = 0; f < files.size(); ++f) {
      const std::vector<NameAdd>& adds = *files[f].adds;
      if (adds.empty()) continue;
      const uint32_t p = intern_path(files[f].path, files[f].language);
      constexpr size_t kAhead = 8;
      for (size_t i = 0; i < adds.size(); ++i) {
        if (i + kAhead < adds.size()) entries_.prefetch(adds[i + kAhead].name_hash);
        const NameAdd& a = adds[i];
        size_t e = entries_.position_hashed(a.name, a.name_hash);
        if (e == entries_.npos) {
          e = entries_.size();
          entries_.append_absent_hashed(std::string(a.name), a.name_hash, {});
          at_.emplace_back();
          counts.push_back(0);
          share_entries[0].push_back(static_cast<uint32_t>(e));
        }
        // Counts repeats too, so it is an upper bound on the list's final length. The index e
        // works for counts because the table started empty.
        ++counts[e];
        placed.push_back(Placed{&a, static_cast<uint32_t>(e), p});
      }
    }
  } else {
    owner.resize(total);
    // The share depends on the name's hash alone, so all adds of one name fall to one worker and
    // no two workers write the same list.
    auto share_of = [&](const NameAdd& a) { return static_cast<uint8_t>((a.name_hash >> 40) % shares); };
    for (size_t f = 0; f < files.size(); ++f) {
      const std::vector<NameAdd>& adds = *files[f].adds;
      if (adds.empty()) continue;
      const uint32_t p = intern_path(files[f].path, files[f].language);
      for (const NameAdd& a : adds) {
        // placed.size() is the index the next push_back will take, so owner[i] describes
        // placed[i].
        owner[placed.size()] = share_of(a);
        placed.push_back(Placed{&a, 0, p});
      }
    }
    // The names are told apart on the workers, a share of the names each,
    // which also spell the names' texts; each add's name, as first met by
    // its share, is numbered in its share. The entries are then made here
    // in the order of their first adds. A share finds its adds by their
    // owner bytes alone.
    struct Share {
      OrderedMap<std::string_view, uint32_t> seen;
      std::vector<std::string> texts;
    };
    std::vector<Share> by_share(shares);
    // One byte per add, because workers set neighbouring elements at the same time; the packed
    // bits of a std::vector<bool> could not be written that way without a data race.
    std::vector<uint8_t> first(total, 0);
    spread(shares, [&](size_t k, unsigned) {
      Share& sh = by_share[k];
      each_owned(owner, k, [&](size_t i) {
        const NameAdd& a = *placed[i].add;
        size_t n = sh.seen.position_hashed(a.name, a.name_hash);
        if (n == sh.seen.npos) {
          n = sh.texts.size();
          sh.seen.append_absent_hashed(std::string_view(a.name), a.name_hash, static_cast<uint32_t>(n));
          sh.texts.emplace_back(a.name);
          first[i] = 1;
        }
        // For now this is a number within the share; the loop after the workers replaces it with
        // the table's entry number.
        placed[i].entry = static_cast<uint32_t>(n);
      });
      share_entries[k].resize(sh.texts.size());
      sh.seen = {};
    });
    // Room for the entries there are, not for every add.
    size_t names = 0;
    // A name belongs to exactly one share, so the sum counts each name once.
    for (const Share& sh : by_share) names += sh.texts.size();
    reserve(names);
    counts.reserve(names);
    for (size_t i = 0; i < total; ++i) {
      Placed& d = placed[i];
      Share& sh = by_share[owner[i]];
      std::vector<uint32_t>& entry = share_entries[owner[i]];
      // Walking in add order numbers the entries as the single-share route would. If "b" (share 1,
      // local 0) comes first and "a" (share 0, local 0) second, "b" becomes entry 0 and "a" entry
      // 1; a later "b" finds 0 through share 1's table.
      if (first[i]) {
        entry[d.entry] = static_cast<uint32_t>(entries_.size());
        entries_.append_absent_hashed(std::move(sh.texts[d.entry]), d.add->name_hash, {});
        at_.emplace_back();
        counts.push_back(0);
      }
      d.entry = entry[d.entry];
      ++counts[d.entry];
    }
  }
  // The index objects are created before the workers start, since inserting into the unordered_map
  // from several threads would race. The workers only look them up.
  for (uint32_t e = 0; e < counts.size(); ++e)
    if (counts[e] > kScanned) indexes_[e];
  // Each share fills the lists of its names in add order, then indexes the
  // long ones. A file's ids of one name are the last run of its list, so a
  // repeat is looked for there only, without spelling the id first.
  auto fill_share = [&](size_t share, unsigned) {
    for (uint32_t e : share_entries[share]) {
      entries_[e].second.reserve(counts[e]);
      at_[e].reserve(counts[e]);
    }
    auto add_placed = [&](const Placed& d) {
      auto& ids = entries_[d.entry].second;
      auto& at = at_[d.entry];
      const std::string_view path = paths_[d.path];
      for (size_t pos = at.size(); pos-- > 0 && at[pos].path == d.path;)
        if (id_spells(ids[pos], path, d.add->qualified)) return;
      ids.push_back(make_id(path, d.add->qualified));
      at.push_back(At{d.path, d.add->untagged});
    };
    if (shares == 1) {
      for (const Placed& d : placed) add_placed(d);
    } else {
      each_owned(owner, share, [&](size_t i) { add_placed(placed[i]); });
    }
    // counts may include repeats, so the real length is tested as well: 10 adds with 3 repeats
    // leave 7 ids, and the index stays empty until the last loop erases it.
    for (uint32_t e : share_entries[share])
      if (counts[e] > kScanned && at_[e].size() > kScanned) index_into(e, indexes_.find(e)->second);
  };
  if (shares == 1) fill_share(0, 0);
  else spread(shares, fill_share);
  // Repeats may leave a list short: it keeps no index.
  for (uint32_t e = 0; e < counts.size(); ++e)
    if (counts[e] > kScanned && at_[e].size() <= kScanned) indexes_.erase(e);
}

// Rebuilds the list of each name the file had or now has. Names missing from both old_names and
// fresh are not visited, so old_names must be complete or stale ids of the file stay behind.
void NameTable::replace_file(std::string_view path, std::string_view language,
                             const std::vector<std::string>& old_names, const NameTable& fresh,
                             const std::function<size_t(std::string_view)>& walk_of) {
  const uint32_t p = intern_path(path, language);
  const size_t k = walk_of(path);
  // Caches walk_of per path number, with -1 for not asked yet, so a file occurring in many lists
  // is asked about once.
  std::vector<long> walk(paths_.size(), -1);  // by path index, filled as asked
  auto before = [&](uint32_t q) {
    if (walk[q] < 0) walk[q] = static_cast<long>(walk_of(paths_[q]));
    return static_cast<size_t>(walk[q]) < k;
  };
  std::vector<std::string_view> names(old_names.begin(), old_names.end());
  for (const auto& [name, ids] : fresh.entries_) names.push_back(name);
  std::unordered_set<std::string_view> seen;
  for (std::string_view name : names) {
    if (!seen.insert(name).second) continue;
    const size_t fe = fresh.entries_.position(name);
    const std::vector<SymbolId>* block = fe == fresh.entries_.npos ? nullptr : &fresh.entries_[fe].second;
    size_t e = entries_.position(name);
    if (e == entries_.npos) {
      if (!block || block->empty()) continue;
      e = entries_.size();
      entries_.append_absent(std::string(name), {});
      at_.emplace_back();
      // The new entry counts as vacant until its ids are in; the check at the end of the loop
      // takes this back.
      ++vacant_;
    }
    auto& ids = entries_[e].second;
    auto& at = at_[e];
    const bool was_vacant = ids.empty();
    // The old index has to go before the list is rebuilt: positions shift, and index would
    // otherwise enter the new ones on top of the stale ones.
    unindex(static_cast<uint32_t>(e));
    std::vector<SymbolId> next_ids;
    std::vector<At> next_at;
    next_ids.reserve(ids.size() + (block ? block->size() : 0));
    next_at.reserve(next_ids.capacity());
    bool placed = false;
    // Inserts the file's block at most once, before the first id whose file does not precede it.
    // With walk order A, P, C, the list [a, p1, c] and the new block [p2] become [a, p2, c].
    auto place = [&] {
      if (placed) return;
      placed = true;
      if (!block) return;
      for (size_t i = 0; i < block->size(); ++i) {
        next_ids.push_back((*block)[i]);
        // fresh numbers its paths on its own, so the path is set to this table's p; the untagged
        // hash depends on the id's text alone and can be copied.
        next_at.push_back(At{p, fresh.at_[fe][i].untagged});
      }
    };
    for (size_t i = 0; i < ids.size(); ++i) {
      if (at[i].path == p) continue;
      if (!before(at[i].path)) place();
      next_ids.push_back(std::move(ids[i]));
      next_at.push_back(at[i]);
    }
    // Covers an empty list and one whose files all come earlier, where the block belongs at the
    // end; otherwise it does nothing.
    place();
    ids = std::move(next_ids);
    at = std::move(next_at);
    // A file new to the table has the highest path number but may land mid-list, so the rebuilt
    // index can end up in its by_file form.
    index(static_cast<uint32_t>(e));
    if (was_vacant && !ids.empty()) --vacant_;
    else if (!was_vacant && ids.empty()) ++vacant_;
  }
}

const std::vector<SymbolId>* NameTable::find(std::string_view name) const { return find(Probe(name)); }

// An entry emptied by replace_file stays in entries_ and is reported as nullptr, so callers never
// receive an empty list.
const std::vector<SymbolId>* NameTable::find(const Probe& name) const {
  const size_t e = entries_.position_hashed(name.text, name.hash);
  if (e == entries_.npos) return nullptr;
  const std::vector<SymbolId>& ids = entries_[e].second;
  return ids.empty() ? nullptr : &ids;
}

// The scanned case collects into the inline slots of Positions, whose push_back checks no bound.
// It fits because kScanned equals kInline: at most 8 ids can match.
Positions NameTable::positions_at(size_t e, uint32_t p) const {
  if (const Index* x = index_of(e)) return x->in_file(at_[e], p);
  Positions out;
  const auto& at = at_[e];
  for (uint32_t pos = 0; pos < at.size(); ++pos)
    if (at[pos].path == p) out.push_back(pos);
  return out;
}

Positions NameTable::positions_in_file(std::string_view name, std::string_view path) const {
  return positions_in_file(Probe(name), Probe(path));
}

// e and p are usable only when this returns true; e is overwritten even on failure.
bool NameTable::locate(const Probe& name, const Probe& path, size_t& e, uint32_t& p) const {
  e = entries_.position_hashed(name.text, name.hash);
  if (e == entries_.npos) return false;
  const long found = find_path(path);
  if (found < 0) return false;
  p = static_cast<uint32_t>(found);
  return true;
}

Positions NameTable::positions_in_file(const Probe& name, const Probe& path) const {
  size_t e;
  uint32_t p;
  return locate(name, path, e, p) ? positions_at(e, p) : Positions{};
}

const SymbolId* NameTable::first_in_file(std::string_view name, std::string_view path, std::string_view except) const {
  return first_in_file(Probe(name), Probe(path), except);
}

// The result points into the list's vector, so an add that makes the list grow can invalidate it.
const SymbolId* NameTable::first_in_file(const Probe& name, const Probe& path, std::string_view except) const {
  size_t e;
  uint32_t p;
  if (!locate(name, path, e, p)) return nullptr;
  const auto& ids = entries_[e].second;
  for (uint32_t pos : positions_at(e, p))
    if (ids[pos] != except) return &ids[pos];
  return nullptr;
}

// Both routes note positions in ascending order, so first and second are the earliest two of the
// family; a family without ids gives a count of 0.
NameTable::Fam NameTable::family_of(size_t e, uint32_t family) const {
  if (const Index* x = index_of(e)) {
    for (const auto& [f, fam] : x->by_family)
      if (f == family) return fam;
    return {};
  }
  Fam fam;
  const auto& at = at_[e];
  for (uint32_t pos = 0; pos < at.size(); ++pos) {
    if (path_family_[at[pos].path] == family) fam.note(pos);
  }
  return fam;
}

NameTable::FamilyCount NameTable::in_family(std::string_view name, std::string_view family) const {
  return in_family(Probe(name), family);
}

NameTable::FamilyCount NameTable::in_family(const Probe& name, std::string_view family) const {
  FamilyCount out;
  const size_t e = entries_.position_hashed(name.text, name.hash);
  long f = find_family(family);
  if (e == entries_.npos || f < 0) return out;
  const Fam fam = family_of(e, static_cast<uint32_t>(f));
  if (fam.count == 0) return out;
  const auto& ids = entries_[e].second;
  out.count = fam.count;
  out.first = &ids[fam.first];
  if (out.count > 1) out.second = &ids[fam.second];
  return out;
}

// Knowing the first two ids is enough. With a count of 2, except can remove one and leave the
// other; with 3 or more, removing one id still leaves at least two, so the answer is nullptr.
const SymbolId* NameTable::unique_in_family(std::string_view name, std::string_view family,
                                            std::string_view except) const {
  FamilyCount fc = in_family(name, family);
  if (fc.count == 1) return *fc.first == except ? nullptr : fc.first;
  if (fc.count == 2 && !except.empty()) {
    if (*fc.first == except) return fc.second;
    if (*fc.second == except) return fc.first;
  }
  return nullptr;
}

// The 32-bit hash only selects candidates. Different texts can share it, so hit strips the tags
// and compares the text itself.
const SymbolId* NameTable::first_untagged_equal(std::string_view name, std::string_view text,
                                                std::string_view except) const {
  size_t e = entries_.position(name);
  if (e == entries_.npos) return nullptr;
  const auto& ids = entries_[e].second;
  const auto& at = at_[e];
  const uint32_t h = text_hash(text);
  thread_local std::string untagged;
  auto hit = [&](uint32_t pos) {
    if (ids[pos] == except) return false;
    strip_uid_tags_into(ids[pos], untagged);
    return untagged == text;
  };
  if (const Index* x = index_of(e)) {
    // The index holds a hash's positions in no order: the first that fits wins.
    uint32_t best = UINT32_MAX;
    // Testing pos < best first avoids stripping ids that could not win. If 7, 3 and 5 are offered
    // and 7 and 3 fit, best goes from 7 to 3 and 5 is skipped.
    x->by_untagged.each(h, [&](uint32_t pos) {
      if (pos < best && hit(pos)) best = pos;
    });
    return best == UINT32_MAX ? nullptr : &ids[best];
  }
  for (uint32_t pos = 0; pos < at.size(); ++pos)
    if (at[pos].untagged == h && hit(pos)) return &ids[pos];
  return nullptr;
}

}  // namespace sorvo::cartograph2::resolution
