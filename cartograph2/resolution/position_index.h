// Positions of a sequence's items hashed through the items' own keys: finds
// an item by key without a second copy of every key; and an ordered map on
// it. The sequence may grow
// and move its items (positions stay valid); it must stay at the address
// `KeyOf` reads it from while the index is used.
#pragma once
#include <cstddef>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sorvo::cartograph2::resolution {

// KeyOf: an assignable functor, View operator()(size_t position) const.
// HashView: hashes a View.
template <class View, class KeyOf, class HashView>
class PositionIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  explicit PositionIndex(KeyOf key_of) : set_(0, Hash{key_of}, Eq{key_of}) {}

  // The position of the item whose key is `key`, or npos.
  size_t find(const View& key) const {
    auto it = set_.find(key);
    return it == set_.end() ? npos : *it;
  }
  // Indexes the item at position i (its key new to the index).
  void insert(size_t i) { set_.insert(i); }
  void reserve(size_t n) { set_.reserve(n); }

 private:
  struct Hash {
    using is_transparent = void;
    KeyOf key_of;
    size_t operator()(size_t i) const noexcept { return HashView{}(key_of(i)); }
    size_t operator()(const View& v) const noexcept { return HashView{}(v); }
  };
  struct Eq {
    using is_transparent = void;
    KeyOf key_of;
    View of(size_t i) const { return key_of(i); }
    static const View& of(const View& v) { return v; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return of(a) == of(b);
    }
  };
  std::unordered_set<size_t, Hash, Eq> set_;
};

// An insertion-ordered map that holds each key once, on a PositionIndex.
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
  PositionIndex<View, KeyOf, HashView> index_;
};

}  // namespace sorvo::cartograph2::resolution
