#include "cartograph2/resolution/name_table.h"

#include "cartograph2/declarations/uid_tags.h"

namespace sorvo::cartograph2::resolution {

namespace {
const std::vector<uint32_t> kNoPositions;
}

uint32_t NameTable::intern_path(std::string_view path) {
  auto it = path_index_.find(path);
  if (it != path_index_.end()) return it->second;
  uint32_t i = static_cast<uint32_t>(paths_.size());
  paths_.emplace_back(path);
  path_index_.emplace(paths_.back(), i);
  return i;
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

void NameTable::add(std::string_view name, std::string_view id, std::string_view path, std::string_view language) {
  size_t e = entries_.position(name);
  if (e == entries_.npos) {
    e = entries_.size();
    entries_.get_or_create(std::string(name));
  }
  auto& ids = entries_[e].second;
  uint32_t p = intern_path(path);
  auto& in_file = by_file_[key(static_cast<uint32_t>(e), p)];
  // An id carries its file's path, so a repeat can only be among that file's ids.
  for (uint32_t pos : in_file)
    if (ids[pos] == id) return;
  uint32_t pos = static_cast<uint32_t>(ids.size());
  ids.emplace_back(id);
  in_file.push_back(pos);
  Fam& fam = by_family_[key(static_cast<uint32_t>(e), intern_family(language_family(language)))];
  if (fam.count == 0) fam.first = pos;
  else if (fam.count == 1) fam.second = pos;
  ++fam.count;
  by_untagged_[strip_uid_tags(id)].emplace_back(static_cast<uint32_t>(e), pos);
}

const std::vector<SymbolId>* NameTable::find(std::string_view name) const { return entries_.find(name); }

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
