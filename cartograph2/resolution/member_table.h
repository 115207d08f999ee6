// (container id, bare name) -> callable id, in insertion order; a later
// write of a key replaces its id in place. A container's id text is held
// once for all its members (a class has many), not once per key.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cartograph2/resolution/ordered.h"

namespace sorvo::cartograph2::resolution {

class MemberTable {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  // A key as held: the container's text and the member's name.
  using Key = std::pair<const std::string&, const std::string&>;

  // The PairHash of a key from the StringHash of its two halves.
  static size_t hash_of(size_t container_hash, size_t name_hash) { return PairHash::combine(container_hash, name_hash); }

  template <class K>
  const std::string* find(const K& key) const {
    const size_t at = position(key);
    return at == npos ? nullptr : &items_[at].id;
  }
  template <class K>
  size_t position(const K& key) const {
    const PairView k = view(key);
    return position_hashed(k, PairHash{}(k));
  }
  size_t position_hashed(const PairView& key, size_t key_hash) const {
    const uint32_t p = index_.find(PositionIndex::mix(key_hash), [&](uint32_t pos) { return is(items_[pos], key); });
    return p == PositionIndex::npos ? npos : p;
  }
  // find() for a key whose halves' StringHashes are known.
  const std::string* find_hashed(const PairView& key, size_t container_hash, size_t name_hash) const {
    const size_t at = position_hashed(key, hash_of(container_hash, name_hash));
    return at == npos ? nullptr : &items_[at].id;
  }
  void prefetch(size_t key_hash) const { index_.prefetch(PositionIndex::mix(key_hash)); }
  // The id at a position position() returned.
  const std::string& id_at(size_t pos) const { return items_[pos].id; }

  // Sets key to id; an existing key keeps its position.
  template <class K>
  void set(const K& key, std::string id) {
    const PairView k = view(key);
    const size_t h = PairHash{}(k);
    const size_t at = position_hashed(k, h);
    if (at != npos) items_[at].id = std::move(id);
    else append(container(k.first, StringHash{}(k.first)), std::string(k.second), h, std::move(id));
  }
  // Removes key; the last item takes its place. The container's text stays.
  template <class K>
  bool erase_unordered(const K& key) {
    const PairView k = view(key);
    const size_t pos = position(k);
    if (pos == npos) return false;
    const size_t last = items_.size() - 1;
    index_.erase(PositionIndex::mix(PairHash{}(k)), static_cast<uint32_t>(pos));
    if (pos != last) {
      index_.repoint(PositionIndex::mix(PairHash{}(key_view(items_[last]))), static_cast<uint32_t>(last),
                     static_cast<uint32_t>(pos));
      items_[pos] = std::move(items_[last]);
    }
    items_.pop_back();
    return true;
  }

  // For a fill that knows its keys' hashes: the handle of a container's
  // text (StringHash container_hash), entered when new, and a member under
  // it appended or its id replaced.
  using Container = uint32_t;
  template <class Text>
  Container container(Text&& text, size_t container_hash) {
    const size_t at = containers_.position_hashed(std::string_view(text), container_hash);
    if (at != containers_.npos) return static_cast<Container>(at);
    containers_.append_absent_hashed(std::string(std::forward<Text>(text)), container_hash, 0);
    return static_cast<Container>(containers_.size() - 1);
  }
  void set_member(Container c, std::string_view name, size_t key_hash, std::string&& id) {
    const size_t at = position_hashed(PairView(containers_[c].first, name), key_hash);
    if (at != npos) items_[at].id = std::move(id);
    else append(c, std::string(name), key_hash, std::move(id));
  }

  // Room for n members under `containers` containers.
  void reserve(size_t n, size_t containers = 0) {
    items_.reserve(n);
    index_.reserve(n);
    if (containers) containers_.reserve(containers);
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // (key, id) of each member, in order.
  class iterator {
   public:
    iterator(const MemberTable* t, size_t i) : t_(t), i_(i) {}
    std::pair<Key, const std::string&> operator*() const {
      const Item& it = t_->items_[i_];
      return {Key(t_->containers_[it.container].first, it.name), it.id};
    }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const MemberTable* t_;
    size_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, items_.size()}; }

 private:
  struct Item {
    Container container;
    std::string name;
    std::string id;
  };
  template <class K>
  static PairView view(const K& key) {
    return PairView(std::string_view(key.first), std::string_view(key.second));
  }
  PairView key_view(const Item& it) const { return PairView(containers_[it.container].first, it.name); }
  bool is(const Item& it, const PairView& key) const {
    return it.name == key.second && containers_[it.container].first == key.first;
  }
  void append(Container c, std::string&& name, size_t key_hash, std::string&& id) {
    items_.push_back(Item{c, std::move(name), std::move(id)});
    index_.insert(PositionIndex::mix(key_hash), static_cast<uint32_t>(items_.size() - 1), items_.size());
  }

  std::vector<Item> items_;
  PositionIndex index_;
  // Every container text met (kept when its members are erased).
  OrderedMap<std::string, uint32_t> containers_;
};

}  // namespace sorvo::cartograph2::resolution
