#include "cartograph2/resolution/name_table.h"

#include "cartograph2/declarations/uid_tags.h"

#include <algorithm>
#include <unordered_set>

namespace sorvo::cartograph2::resolution {

namespace {
const std::vector<uint32_t> kNoPositions;
}

uint32_t NameTable::intern_path(std::string_view path, std::string_view language) {
  // A file's ids come in a run: most calls ask for the path asked last.
  if (last_path_ < paths_.size() && paths_[last_path_] == path) return last_path_;
  auto it = path_index_.find(path);
  if (it != path_index_.end()) return last_path_ = it->second;
  uint32_t i = static_cast<uint32_t>(paths_.size());
  paths_.emplace_back(path);
  path_family_.push_back(intern_family(language_family(language)));
  path_index_.emplace(paths_.back(), i);
  return last_path_ = i;
}

long NameTable::find_path(std::string_view path) const {
  auto it = path_index_.find(path);
  return it == path_index_.end() ? -1 : static_cast<long>(it->second);
}

uint32_t NameTable::intern_family(std::string_view family) {
  long f = find_family(family);
  if (f >= 0) return static_cast<uint32_t>(f);
  families_.emplace_back(family);
  return static_cast<uint32_t>(families_.size() - 1);
}

long NameTable::find_family(std::string_view family) const {
  for (size_t i = 0; i < families_.size(); ++i)
    if (families_[i] == family) return static_cast<long>(i);
  return -1;
}

void NameTable::reserve(size_t ids) {
  const size_t n = entries_.size() + ids;
  entries_.reserve(n);
  path_at_.reserve(n);
  by_file_.reserve(by_file_.size() + ids);
  by_family_.reserve(by_family_.size() + ids);
  by_untagged_.reserve(by_untagged_.size() + ids);
}

void NameTable::add(std::string_view name, std::string_view id, std::string_view path, std::string_view language) {
  size_t e = entries_.position(name);
  const bool new_entry = e == entries_.npos;
  if (new_entry) {
    e = entries_.size();
    entries_.get_or_create(std::string(name));
    path_at_.emplace_back();
  }
  auto& ids = entries_[e].second;
  uint32_t p = intern_path(path, language);
  auto& in_file = by_file_[key(static_cast<uint32_t>(e), p)];
  // An id carries its file's path, so a repeat can only be among that file's ids.
  for (uint32_t pos : in_file)
    if (ids[pos] == id) return;
  if (ids.empty() && !new_entry) --vacant_;  // an entry emptied by replace_file
  uint32_t pos = static_cast<uint32_t>(ids.size());
  ids.emplace_back(id);
  path_at_[e].push_back(p);
  in_file.push_back(pos);
  index_at(static_cast<uint32_t>(e), pos);
}

void NameTable::index_at(uint32_t e, uint32_t pos) {
  Fam& fam = by_family_[key(e, path_family_[path_at_[e][pos]])];
  if (fam.count == 0) fam.first = pos;
  else if (fam.count == 1) fam.second = pos;
  ++fam.count;
  by_untagged_[strip_uid_tags(entries_[e].second[pos])].emplace_back(e, pos);
}

void NameTable::unindex(uint32_t e) {
  const auto& ids = entries_[e].second;
  const auto& at = path_at_[e];
  for (size_t i = 0; i < ids.size(); ++i) {
    by_file_.erase(key(e, at[i]));
    by_family_.erase(key(e, path_family_[at[i]]));
    auto u = by_untagged_.find(strip_uid_tags(ids[i]));
    if (u == by_untagged_.end()) continue;
    auto& pairs = u->second;
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [e](const auto& ep) { return ep.first == e; }), pairs.end());
    if (pairs.empty()) by_untagged_.erase(u);
  }
}

void NameTable::index(uint32_t e) {
  const auto& ids = entries_[e].second;
  const auto& at = path_at_[e];
  for (uint32_t pos = 0; pos < ids.size(); ++pos) {
    by_file_[key(e, at[pos])].push_back(pos);
    index_at(e, pos);
  }
}

void NameTable::replace_file(std::string_view path, std::string_view language,
                             const std::vector<std::string>& old_names, const NameTable& fresh,
                             const std::function<size_t(std::string_view)>& walk_of) {
  const uint32_t p = intern_path(path, language);
  const size_t k = walk_of(path);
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
    const std::vector<SymbolId>* block = fresh.entries_.find(name);
    size_t e = entries_.position(name);
    if (e == entries_.npos) {
      if (!block || block->empty()) continue;
      e = entries_.size();
      entries_.get_or_create(std::string(name));
      path_at_.emplace_back();
      ++vacant_;
    }
    auto& ids = entries_[e].second;
    auto& at = path_at_[e];
    const bool was_vacant = ids.empty();
    unindex(static_cast<uint32_t>(e));
    std::vector<SymbolId> next_ids;
    std::vector<uint32_t> next_at;
    next_ids.reserve(ids.size() + (block ? block->size() : 0));
    next_at.reserve(next_ids.capacity());
    bool placed = false;
    auto place = [&] {
      if (placed) return;
      placed = true;
      if (!block) return;
      for (const SymbolId& id : *block) {
        next_ids.push_back(id);
        next_at.push_back(p);
      }
    };
    for (size_t i = 0; i < ids.size(); ++i) {
      if (at[i] == p) continue;
      if (!before(at[i])) place();
      next_ids.push_back(std::move(ids[i]));
      next_at.push_back(at[i]);
    }
    place();
    ids = std::move(next_ids);
    at = std::move(next_at);
    index(static_cast<uint32_t>(e));
    if (was_vacant && !ids.empty()) --vacant_;
    else if (!was_vacant && ids.empty()) ++vacant_;
  }
}

const std::vector<SymbolId>* NameTable::find(std::string_view name) const {
  const std::vector<SymbolId>* ids = entries_.find(name);
  return ids && !ids->empty() ? ids : nullptr;
}

const std::vector<uint32_t>& NameTable::positions_in_file(std::string_view name, std::string_view path) const {
  size_t e = entries_.position(name);
  long p = find_path(path);
  if (e == entries_.npos || p < 0) return kNoPositions;
  auto it = by_file_.find(key(static_cast<uint32_t>(e), static_cast<uint32_t>(p)));
  return it == by_file_.end() ? kNoPositions : it->second;
}

const SymbolId* NameTable::first_in_file(std::string_view name, std::string_view path, std::string_view except) const {
  const auto& positions = positions_in_file(name, path);
  if (positions.empty()) return nullptr;
  const auto& ids = *entries_.find(name);
  for (uint32_t pos : positions)
    if (ids[pos] != except) return &ids[pos];
  return nullptr;
}

NameTable::FamilyCount NameTable::in_family(std::string_view name, std::string_view family) const {
  FamilyCount out;
  size_t e = entries_.position(name);
  long f = find_family(family);
  if (e == entries_.npos || f < 0) return out;
  auto it = by_family_.find(key(static_cast<uint32_t>(e), static_cast<uint32_t>(f)));
  if (it == by_family_.end()) return out;
  const auto& ids = entries_[e].second;
  out.count = it->second.count;
  out.first = &ids[it->second.first];
  if (out.count > 1) out.second = &ids[it->second.second];
  return out;
}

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

const SymbolId* NameTable::first_untagged_equal(std::string_view name, std::string_view text,
                                                std::string_view except) const {
  size_t e = entries_.position(name);
  if (e == entries_.npos) return nullptr;
  auto it = by_untagged_.find(text);
  if (it == by_untagged_.end()) return nullptr;
  const auto& ids = entries_[e].second;
  for (const auto& [entry, pos] : it->second)
    if (entry == e && ids[pos] != except) return &ids[pos];
  return nullptr;
}

}  // namespace sorvo::cartograph2::resolution
