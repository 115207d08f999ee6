// Insertion-ordered hash containers for the resolution tables: lookups are
// hashed, iteration follows first insertion (as the host's dicts do), and a
// later write of an existing key replaces the value in place. Each key is
// stored once, in the items; the hash index holds only positions into them,
// and a table of a few items has no index at all (it is scanned).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
    return combine(std::hash<std::string_view>{}(p.first), std::hash<std::string_view>{}(p.second));
  }
  // The hash of a pair from the StringHash of each half.
  static size_t combine(size_t a, size_t b) noexcept { return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2)); }
  size_t operator()(const PairKey& p) const noexcept { return (*this)(PairView(p.first, p.second)); }
};

struct PairEq {
  using is_transparent = void;
  static PairView v(const PairKey& p) { return {p.first, p.second}; }
  static PairView v(const PairView& p) { return p; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept { return v(a) == v(b); }
};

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

// Positions into an items vector, open-addressed by the items' key hashes
// (linear probing, so removal shifts the run back instead of leaving marks).
class PositionIndex {
 public:
  static constexpr uint32_t npos = UINT32_MAX;

  static uint32_t mix(size_t h) { return static_cast<uint32_t>((uint64_t(h) * 0x9E3779B97F4A7C15ULL) >> 32); }
  bool built() const { return !slots_.empty(); }

  // The position whose item is_key accepts among those of hash h, or npos.
  template <class IsKey>
  uint32_t find(uint32_t h, IsKey is_key) const {
    if (slots_.empty()) return npos;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.pos1 == 0) return npos;
      if (s.hash == h && is_key(s.pos1 - 1)) return s.pos1 - 1;
    }
  }
  // Calls f(pos) for every position entered under hash h.
  template <class F>
  void each(uint32_t h, F f) const {
    if (slots_.empty()) return;
    for (size_t i = h & mask_; slots_[i].pos1 != 0; i = (i + 1) & mask_)
      if (slots_[i].hash == h) f(slots_[i].pos1 - 1);
  }
  // Starts loading the slot a probe of hash h begins at.
  void prefetch(uint32_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & mask_]);
  }
  // Enters pos (whose key is not yet entered) under hash h; `count` is the
  // number of positions once it is in.
  void insert(uint32_t h, uint32_t pos, size_t count) {
    if (count * 4 > slots_.size() * 3) grow(count);
    place(h, pos);
  }
  // Room for n positions without growing.
  void reserve(size_t n) {
    if (n * 4 > slots_.size() * 3) grow(n);
  }
  // Removes the entry of pos (under hash h).
  void erase(uint32_t h, uint32_t pos) {
    size_t i = h & mask_;
    while (slots_[i].pos1 != pos + 1) i = (i + 1) & mask_;
    // Shift back the run after the hole, so every probe still reaches its slot.
    for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (slots_[j].pos1 == 0) break;
      size_t home = slots_[j].hash & mask_;
      // j's slot may fill the hole when the hole lies on its probe path.
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
  }
  // The entry of position `from` (under hash h) now names `to`.
  void repoint(uint32_t h, uint32_t from, uint32_t to) {
    size_t i = h & mask_;
    while (slots_[i].pos1 != from + 1) i = (i + 1) & mask_;
    slots_[i].pos1 = to + 1;
  }

 private:
  struct Slot {
    uint32_t pos1 = 0;  // position + 1; 0 is an empty slot
    uint32_t hash = 0;
  };
  void place(uint32_t h, uint32_t pos) {
    size_t i = h & mask_;
    while (slots_[i].pos1 != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{pos + 1, h};
  }
  void grow(size_t n) {
    size_t cap = 16;
    while (n * 4 > cap * 3) cap *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    for (const Slot& s : old)
      if (s.pos1 != 0) place(s.hash, s.pos1 - 1);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// The items-and-index core both containers share: KeyOf reads an item's key.
template <class K, class Item, class KeyOf>
class OrderedItems {
 public:
  using Hash = typename DefaultHashing<K>::Hash;
  using Eq = typename DefaultHashing<K>::Eq;
  static constexpr size_t npos = static_cast<size_t>(-1);

  template <class Q>
  size_t position(const Q& key) const {
    if (!index_.built()) return scan(key);
    return position_hashed(key, Hash{}(key));
  }
  // As position, with Hash{}(key) worked out by the caller (on a worker,
  // ahead of a fill that runs on one thread).
  template <class Q>
  size_t position_hashed(const Q& key, size_t key_hash) const {
    if (!index_.built()) return scan(key);
    uint32_t p = index_.find(PositionIndex::mix(key_hash), [&](uint32_t pos) { return Eq{}(KeyOf{}(items_[pos]), key); });
    return p == PositionIndex::npos ? npos : p;
  }
  void prefetch(size_t key_hash) const { index_.prefetch(PositionIndex::mix(key_hash)); }
  // Where a lookup found key, with the key's hash when the lookup needed it
  // (a table that is scanned needs none): an append after a miss reuses it.
  struct Located {
    size_t pos;
    size_t hash;
    bool hashed;
  };
  template <class Q>
  Located locate(const Q& key) const {
    if (!index_.built()) return {scan(key), 0, false};
    const size_t h = Hash{}(key);
    return {position_hashed(key, h), h, true};
  }
  // Appends an item whose key is not yet present.
  template <class... A>
  Item& append(A&&... a) {
    items_.emplace_back(std::forward<A>(a)...);
    if (!index_.built()) return entered_unindexed();
    return entered(Hash{}(KeyOf{}(items_.back())));
  }
  // As append, after `at` (a locate of the new key, with no change since).
  template <class... A>
  Item& append_located(const Located& at, A&&... a) {
    items_.emplace_back(std::forward<A>(a)...);
    return at.hashed ? entered(at.hash) : entered_unindexed();
  }
  // As append, the new key's Hash{} given.
  template <class... A>
  Item& append_hashed(size_t key_hash, A&&... a) {
    items_.emplace_back(std::forward<A>(a)...);
    return entered(key_hash);
  }
  void reserve(size_t n) {
    items_.reserve(n);
    if (n > kScanned) {
      if (index_.built()) index_.reserve(n);
      else build(n);
    }
  }
  // Removes the item at pos; the last item takes its place.
  void erase_at(size_t pos) {
    const size_t last = items_.size() - 1;
    if (index_.built()) {
      index_.erase(hash(KeyOf{}(items_[pos])), static_cast<uint32_t>(pos));
      if (pos != last) index_.repoint(hash(KeyOf{}(items_[last])), static_cast<uint32_t>(last), static_cast<uint32_t>(pos));
    }
    if (pos != last) items_[pos] = std::move(items_[last]);
    items_.pop_back();
  }

  std::vector<Item> items_;

 private:
  // Up to this many items are found by scanning.
  static constexpr size_t kScanned = 8;
  template <class Q>
  static uint32_t hash(const Q& key) { return PositionIndex::mix(Hash{}(key)); }
  template <class Q>
  size_t scan(const Q& key) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (Eq{}(KeyOf{}(items_[i]), key)) return i;
    return npos;
  }
  // The last item appended to a table without an index yet.
  Item& entered_unindexed() {
    if (items_.size() > kScanned) build(items_.size());
    return items_.back();
  }
  Item& entered(size_t key_hash) {
    const uint32_t pos = static_cast<uint32_t>(items_.size() - 1);
    if (index_.built()) index_.insert(PositionIndex::mix(key_hash), pos, items_.size());
    else if (items_.size() > kScanned) build(items_.size());
    return items_.back();
  }
  void build(size_t n) {
    index_.reserve(n);
    for (size_t i = 0; i < items_.size(); ++i) index_.insert(hash(KeyOf{}(items_[i])), static_cast<uint32_t>(i), i + 1);
  }
  PositionIndex index_;
};

template <class K, class V>
class OrderedMap {
 public:
  using Item = std::pair<K, V>;
  using Hash = typename DefaultHashing<K>::Hash;
  using Eq = typename DefaultHashing<K>::Eq;

  template <class Q>
  V* find(const Q& key) {
    size_t p = t_.position(key);
    return p == npos ? nullptr : &t_.items_[p].second;
  }
  template <class Q>
  const V* find(const Q& key) const {
    size_t p = t_.position(key);
    return p == npos ? nullptr : &t_.items_[p].second;
  }
  template <class Q>
  bool contains(const Q& key) const { return t_.position(key) != npos; }

  // Sets key to v; an existing key keeps its position.
  V& set(const K& key, V v) {
    const auto at = t_.locate(key);
    if (at.pos != npos) return t_.items_[at.pos].second = std::move(v);
    return t_.append_located(at, key, std::move(v)).second;
  }
  V& set(K&& key, V v) {
    const auto at = t_.locate(key);
    if (at.pos != npos) return t_.items_[at.pos].second = std::move(v);
    return t_.append_located(at, std::move(key), std::move(v)).second;
  }
  // Appends (key, v) when key is new, moving from both; otherwise leaves both
  // alone. The value under key, and whether it was appended.
  std::pair<V*, bool> insert_new(K&& key, V&& v) {
    const auto at = t_.locate(key);
    if (at.pos != npos) return {&t_.items_[at.pos].second, false};
    return {&t_.append_located(at, std::move(key), std::move(v)).second, true};
  }
  // Appends (key, v) for a key known to be absent.
  V& append_absent(K&& key, V v) { return t_.append(std::move(key), std::move(v)).second; }
  // The same with Hash{}(key) given (worked out ahead, off the filling thread).
  V& append_absent_hashed(K&& key, size_t key_hash, V v) {
    return t_.append_hashed(key_hash, std::move(key), std::move(v)).second;
  }
  template <class Q>
  size_t position_hashed(const Q& key, size_t key_hash) const { return t_.position_hashed(key, key_hash); }
  // Starts loading what a lookup of Hash{} key_hash reads first.
  void prefetch(size_t key_hash) const { t_.prefetch(key_hash); }
  // Room for n items in all, so that filling it does not rehash.
  void reserve(size_t n) { t_.reserve(n); }
  // The value under key, appended default-constructed when new.
  V& get_or_create(const K& key) {
    const auto at = t_.locate(key);
    if (at.pos != npos) return t_.items_[at.pos].second;
    return t_.append_located(at, key, V{}).second;
  }
  V& get_or_create(K&& key) {
    const auto at = t_.locate(key);
    if (at.pos != npos) return t_.items_[at.pos].second;
    return t_.append_located(at, std::move(key), V{}).second;
  }
  // The value under the key that `view` spells (hashed and compared as the
  // key), appended as (make_key(), V{}) when new: one hash either way.
  template <class Q, class MakeKey>
  V& get_or_create_as(const Q& view, MakeKey&& make_key) {
    const auto at = t_.locate(view);
    if (at.pos != npos) return t_.items_[at.pos].second;
    return t_.append_located(at, make_key(), V{}).second;
  }
  // Removes key; the last item takes its place, so the order is no longer
  // that of insertion. For tables only ever looked up by key.
  template <class Q>
  bool erase_unordered(const Q& key) {
    size_t p = t_.position(key);
    if (p == npos) return false;
    t_.erase_at(p);
    return true;
  }
  // Position of key in insertion order, or npos.
  template <class Q>
  size_t position(const Q& key) const { return t_.position(key); }
  static constexpr size_t npos = static_cast<size_t>(-1);

  size_t size() const { return t_.items_.size(); }
  bool empty() const { return t_.items_.empty(); }
  const Item& operator[](size_t i) const { return t_.items_[i]; }
  Item& operator[](size_t i) { return t_.items_[i]; }
  auto begin() { return t_.items_.begin(); }
  auto end() { return t_.items_.end(); }
  auto begin() const { return t_.items_.begin(); }
  auto end() const { return t_.items_.end(); }

 private:
  struct KeyOf {
    const K& operator()(const Item& item) const { return item.first; }
  };
  OrderedItems<K, Item, KeyOf> t_;
};

template <class K>
class OrderedSet {
 public:
  using Hash = typename DefaultHashing<K>::Hash;
  using Eq = typename DefaultHashing<K>::Eq;

  // Adds key unless present; true when it was added.
  bool insert(const K& key) {
    const auto at = t_.locate(key);
    if (at.pos != t_.npos) return false;
    t_.append_located(at, key);
    return true;
  }
  // Adds key unless present, moving from it; the key as held (valid until
  // the next change).
  const K& insert_or_find(K&& key) { return insert_or_find_hashed(std::move(key), Hash{}(key)); }
  // The same with Hash{}(key) given.
  const K& insert_or_find_hashed(K&& key, size_t key_hash) {
    size_t p = t_.position_hashed(key, key_hash);
    return p != t_.npos ? t_.items_[p] : t_.append_hashed(key_hash, std::move(key));
  }
  void prefetch(size_t key_hash) const { t_.prefetch(key_hash); }
  template <class Q>
  bool contains(const Q& key) const { return t_.position(key) != t_.npos; }
  // As contains, with Hash{}(key) given.
  template <class Q>
  bool contains_hashed(const Q& key, size_t key_hash) const { return t_.position_hashed(key, key_hash) != t_.npos; }
  // As OrderedMap::erase_unordered.
  template <class Q>
  bool erase_unordered(const Q& key) {
    size_t p = t_.position(key);
    if (p == t_.npos) return false;
    t_.erase_at(p);
    return true;
  }
  void reserve(size_t n) { t_.reserve(n); }

  size_t size() const { return t_.items_.size(); }
  bool empty() const { return t_.items_.empty(); }
  const K& operator[](size_t i) const { return t_.items_[i]; }
  auto begin() const { return t_.items_.begin(); }
  auto end() const { return t_.items_.end(); }

 private:
  struct KeyOf {
    const K& operator()(const K& item) const { return item; }
  };
  OrderedItems<K, K, KeyOf> t_;
};

}  // namespace sorvo::cartograph2::resolution
