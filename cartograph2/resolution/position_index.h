// Positions of a sequence's items hashed through the items' own keys: finds
// an item by key without a second copy of every key; and an ordered map on
// it. The sequence may grow
// and move its items (positions stay valid); it must stay at the address
// `KeyOf` reads it from while the index is used.
#pragma once
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "cartograph2/resolution/ordered.h"

namespace sorvo::cartograph2::resolution {

// KeyOf: an assignable functor, View operator()(size_t position) const.
// HashView: hashes a View.
template <class View, class KeyOf, class HashView>
class KeyedPositions {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  explicit KeyedPositions(KeyOf key_of) : key_of_(std::move(key_of)) {}

  // The position of the item whose key is `key`, or npos.
  size_t find(const View& key) const {
    uint32_t p = index_.find(hash(key), [&](uint32_t i) { return key_of_(i) == key; });
    return p == PositionIndex::npos ? npos : p;
  }
  // Indexes the item at position i (its key new to the index).
  void insert(size_t i) {
    index_.insert(hash(key_of_(i)), static_cast<uint32_t>(i), ++count_);
  }
  void reserve(size_t n) { index_.reserve(n); }

 private:
  static uint32_t hash(const View& v) { return PositionIndex::mix(HashView{}(v)); }
  KeyOf key_of_;
  PositionIndex index_;
  size_t count_ = 0;
};

// An insertion-ordered map that holds each key once, on KeyedPositions.
// Looked up by View (`ViewOf{}(key)` of a stored key); moving the map keeps
// its index valid.
template <class K, class V, class View, class ViewOf, class HashView>
class KeyedOnceMap {
 public:
  using Item = std::pair<K, V>;

  KeyedOnceMap() : items_(std::make_unique<std::vector<Item>>()), index_(KeyOf{items_.get()}) {}
  KeyedOnceMap(KeyedOnceMap&&) noexcept = default;
  KeyedOnceMap& operator=(KeyedOnceMap&&) noexcept = default;

  V* find(const View& key) {
    size_t i = index_.find(key);
    return i == index_.npos ? nullptr : &(*items_)[i].second;
  }
  // Appends (key, v); key must be new.
  V& append(K&& key, V&& v) {
    items_->emplace_back(std::move(key), std::move(v));
    index_.insert(items_->size() - 1);
    return items_->back().second;
  }
  // Sets key to v; a known key keeps its position.
  void set(K&& key, V&& v) {
    if (V* old = find(ViewOf{}(key))) *old = std::move(v);
    else append(std::move(key), std::move(v));
  }
  void reserve(size_t n) {
    items_->reserve(n);
    index_.reserve(n);
  }

  size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  // The items in order (a moved-from map has none).
  Item* begin() { return items_ ? items_->data() : nullptr; }
  Item* end() { return begin() + size(); }
  const Item* begin() const { return items_ ? items_->data() : nullptr; }
  const Item* end() const { return begin() + size(); }

 private:
  struct KeyOf {
    const std::vector<Item>* items;
    View operator()(size_t i) const { return ViewOf{}((*items)[i].first); }
  };
  // On the heap, so that the index's view of it survives a move.
  std::unique_ptr<std::vector<Item>> items_;
  KeyedPositions<View, KeyOf, HashView> index_;
};

}  // namespace sorvo::cartograph2::resolution
