// Positions of a sequence's items hashed through the items' own keys: finds
// an item of a sequence kept elsewhere by key without a second copy of every
// key. The sequence may grow and move its items (positions stay valid); it
// must stay at the address `KeyOf` reads it from while the index is used.
#pragma once
#include <cstddef>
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

}  // namespace sorvo::cartograph2::resolution
