// Insertion-ordered hash containers for the resolution tables: lookups are
// hashed, iteration follows first insertion (as the host's dicts do), and a
// later write of an existing key replaces the value in place.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvo::cartograph2::resolution {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// A (container id, bare name) style key; looked up without building strings.
using PairKey = std::pair<std::string, std::string>;
using PairView = std::pair<std::string_view, std::string_view>;

struct PairHash {
  using is_transparent = void;
  size_t operator()(const PairView& p) const noexcept {
    size_t a = std::hash<std::string_view>{}(p.first);
    size_t b = std::hash<std::string_view>{}(p.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
  size_t operator()(const PairKey& p) const noexcept { return (*this)(PairView(p.first, p.second)); }
};

struct PairEq {
  using is_transparent = void;
  static PairView v(const PairKey& p) { return {p.first, p.second}; }
  static PairView v(const PairView& p) { return p; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept { return v(a) == v(b); }
};

// Removes key's item from an items-plus-positions pair, moving the last item
// into the hole.
template <class Items, class Index, class Q, class KeyOf>
bool erase_swapping(Items& items, Index& index, const Q& key, KeyOf key_of) {
  auto it = index.find(key);
  if (it == index.end()) return false;
  size_t hole = it->second;
  index.erase(it);
  if (hole + 1 != items.size()) {
    items[hole] = std::move(items.back());
    index.find(key_of(items[hole]))->second = hole;
  }
  items.pop_back();
  return true;
}

template <class K>
struct DefaultHashing {
  using Hash = std::hash<K>;
  using Eq = std::equal_to<K>;
};
template <>
struct DefaultHashing<std::string> {
  using Hash = StringHash;
  using Eq = std::equal_to<>;
};
template <>
struct DefaultHashing<PairKey> {
  using Hash = PairHash;
  using Eq = PairEq;
};

template <class K, class V>
class OrderedMap {
 public:
  using Item = std::pair<K, V>;
  using Hash = typename DefaultHashing<K>::Hash;
  using Eq = typename DefaultHashing<K>::Eq;

  template <class Q>
  V* find(const Q& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  template <class Q>
  const V* find(const Q& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  template <class Q>
  bool contains(const Q& key) const { return index_.find(key) != index_.end(); }

  // Sets key to v; an existing key keeps its position.
  V& set(const K& key, V v) {
    auto it = index_.find(key);
    if (it != index_.end()) return items_[it->second].second = std::move(v);
    index_.emplace(key, items_.size());
    items_.emplace_back(key, std::move(v));
    return items_.back().second;
  }
  V& set(K&& key, V v) {
    auto it = index_.find(key);
    if (it != index_.end()) return items_[it->second].second = std::move(v);
    index_.emplace(key, items_.size());
    items_.emplace_back(std::move(key), std::move(v));
    return items_.back().second;
  }
  // Appends (key, v) when key is new, moving from both; otherwise leaves both
  // alone. The value under key, and whether it was appended.
  std::pair<V*, bool> insert_new(K&& key, V&& v) {
    auto it = index_.find(key);
    if (it != index_.end()) return {&items_[it->second].second, false};
    index_.emplace(key, items_.size());
    items_.emplace_back(std::move(key), std::move(v));
    return {&items_.back().second, true};
  }
  // Room for n items in all, so that filling it does not rehash.
  void reserve(size_t n) {
    items_.reserve(n);
    index_.reserve(n);
  }
  // The value under key, appended default-constructed when new.
  V& get_or_create(const K& key) {
    auto it = index_.find(key);
    if (it != index_.end()) return items_[it->second].second;
    index_.emplace(key, items_.size());
    items_.emplace_back(key, V{});
    return items_.back().second;
  }
  V& get_or_create(K&& key) {
    auto it = index_.find(key);
    if (it != index_.end()) return items_[it->second].second;
    index_.emplace(key, items_.size());
    items_.emplace_back(std::move(key), V{});
    return items_.back().second;
  }
  // Removes key; the last item takes its place, so the order is no longer
  // that of insertion. For tables only ever looked up by key.
  template <class Q>
  bool erase_unordered(const Q& key) {
    return erase_swapping(items_, index_, key, [](const Item& item) -> const K& { return item.first; });
  }
  // Position of key in insertion order, or npos.
  template <class Q>
  size_t position(const Q& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? npos : it->second;
  }
  static constexpr size_t npos = static_cast<size_t>(-1);

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Item& operator[](size_t i) const { return items_[i]; }
  Item& operator[](size_t i) { return items_[i]; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Item> items_;
  std::unordered_map<K, size_t, Hash, Eq> index_;
};

template <class K>
class OrderedSet {
 public:
  using Hash = typename DefaultHashing<K>::Hash;
  using Eq = typename DefaultHashing<K>::Eq;

  // Adds key unless present; true when it was added.
  bool insert(const K& key) {
    if (index_.find(key) != index_.end()) return false;
    index_.emplace(key, items_.size());
    items_.push_back(key);
    return true;
  }
  template <class Q>
  bool contains(const Q& key) const { return index_.find(key) != index_.end(); }
  // As OrderedMap::erase_unordered.
  template <class Q>
  bool erase_unordered(const Q& key) {
    return erase_swapping(items_, index_, key, [](const K& item) -> const K& { return item; });
  }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const K& operator[](size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<K> items_;
  std::unordered_map<K, size_t, Hash, Eq> index_;
};

}  // namespace sorvo::cartograph2::resolution
