// Positions of a sequence's items hashed through the items' own keys: finds
// an item by key without a second copy of every key. The sequence may grow
// and move its items (positions stay valid); it must stay at the address
// `KeyOf` reads it from while the index is used.
#pragma once
#include <cstddef>
#include <unordered_set>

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

}  // namespace sorvo::cartograph2::resolution
