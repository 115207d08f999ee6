// A set of string views for the small per-file and per-scope name sets of
// the extractors and the file analysis: no node per name, a few names are
// scanned, more are found through a hash index of their positions. The
// viewed bytes must outlive the set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "cartograph2/resolution/ordered.h"

namespace sorvo::cartograph2::syntax {

inline uint32_t view_hash(std::string_view s) {
  return resolution::PositionIndex::mix(std::hash<std::string_view>{}(s));
}

class ViewSet {
 public:
  using key_type = std::string_view;

  // False when s was in already.
  bool insert(std::string_view s) {
    if (items_.empty()) items_.reserve(kScanned);
    if (!index_.built()) {
      for (std::string_view k : items_)
        if (k == s) return false;
      items_.push_back(s);
      if (items_.size() > kScanned) index_all();
      return true;
    }
    const uint32_t h = view_hash(s);
    if (index_.find(h, [&](uint32_t pos) { return items_[pos] == s; }) != resolution::PositionIndex::npos) return false;
    items_.push_back(s);
    index_.insert(h, static_cast<uint32_t>(items_.size() - 1), items_.size());
    return true;
  }
  bool contains(std::string_view s) const {
    if (!index_.built()) {
      for (std::string_view k : items_)
        if (k == s) return true;
      return false;
    }
    return index_.find(view_hash(s), [&](uint32_t pos) { return items_[pos] == s; }) != resolution::PositionIndex::npos;
  }
  size_t count(std::string_view s) const { return contains(s) ? 1 : 0; }
  // Removes every name of `other`.
  void erase_all(const ViewSet& other) {
    if (other.items_.empty()) return;
    std::vector<std::string_view> kept;
    kept.reserve(items_.size());
    for (std::string_view k : items_)
      if (!other.contains(k)) kept.push_back(k);
    items_ = std::move(kept);
    index_ = resolution::PositionIndex();
    if (items_.size() > kScanned) index_all();
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  static constexpr size_t kScanned = 8;
  void index_all() {
    index_.reserve(items_.size() * 2);
    for (size_t i = 0; i < items_.size(); ++i) index_.insert(view_hash(items_[i]), static_cast<uint32_t>(i), i + 1);
  }
  std::vector<std::string_view> items_;
  resolution::PositionIndex index_;
};

}  // namespace sorvo::cartograph2::syntax
