// The containment table: SymbolId -> its direct container (none for a module
// node), in insertion order. Each id text is held once: a container's id is
// the entry of its own node, not a copy per child.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"

namespace sorvo::cartograph2::resolution {

class NodeTable {
 public:
  bool contains(std::string_view id) const { return node_of(id) != kNone; }
  // The table's own text of id when id is a node, or nullptr: what
  // parent_of then finds by its place.
  const SymbolId* held(std::string_view id) const { return held(id, StringHash{}(id)); }
  // The same with StringHash{}(id) given.
  const SymbolId* held(std::string_view id, size_t id_hash) const {
    const size_t t = texts_.position_hashed(id, id_hash);
    return t == texts_.npos || texts_[t].second == kNone ? nullptr : &texts_[t].first;
  }
  // The container of id, or nullptr when id is no node or a module node.
  const SymbolId* parent_of(std::string_view id) const {
    uint32_t n = node_of(id);
    return n == kNone || nodes_[n].parent == kNone ? nullptr : &texts_[nodes_[n].parent].first;
  }
  // The same for an id this table handed out (a container it returned),
  // found by its place instead of its text; any other pointer is looked up.
  const SymbolId* parent_of(const SymbolId* id) const {
    const size_t t = held_text(id);
    if (t == texts_.npos) return parent_of(std::string_view(*id));
    const uint32_t n = texts_[t].second;
    return n == kNone || nodes_[n].parent == kNone ? nullptr : &texts_[nodes_[n].parent].first;
  }
  // Sets id's container (nullptr: a module node); an existing id keeps its
  // place. Neither may point into this table.
  void set(std::string_view id, const SymbolId* parent) {
    const uint32_t p = parent ? text(*parent) : kNone;
    set_under(id, p);
  }
  // A handle of an id set before, standing for it as a container.
  using Handle = uint32_t;
  static constexpr Handle kModule = UINT32_MAX;
  // As set, the container given by its handle (kModule: none); id's handle.
  Handle set_under(std::string_view id, Handle parent) { return place(text(id), parent); }
  // As set_under, with id's StringHash worked out ahead.
  Handle set_under(std::string_view id, size_t id_hash, Handle parent) { return place(text(id, id_hash), parent); }
  // The same taking the id's text, when new.
  Handle set_under(SymbolId&& id, size_t id_hash, Handle parent) { return place(text(std::move(id), id_hash), parent); }
  // Starts loading what a set_under of an id of StringHash id_hash reads first.
  void prefetch(size_t id_hash) const { texts_.prefetch(id_hash); }
  void set(std::string_view id, const std::optional<SymbolId>& parent) { set(id, parent ? &*parent : nullptr); }
  // Removes id; the last node takes its place, so the order is no longer that
  // of insertion. Its text stays, for the nodes it may contain.
  bool erase_unordered(std::string_view id) {
    size_t t = texts_.position(id);
    if (t == texts_.npos || texts_[t].second == kNone) return false;
    const uint32_t hole = texts_[t].second;
    texts_[t].second = kNone;
    if (hole + 1 != nodes_.size()) {
      nodes_[hole] = nodes_.back();
      texts_[nodes_[hole].id].second = hole;
    }
    nodes_.pop_back();
    return true;
  }
  // Room for n nodes.
  void reserve(size_t n) {
    texts_.reserve(n);
    nodes_.reserve(n);
  }
  size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }

  // (id, container or nullptr) of each node, in order.
  class iterator {
   public:
    iterator(const NodeTable* t, size_t i) : t_(t), i_(i) {}
    std::pair<const SymbolId&, const SymbolId*> operator*() const {
      const Node& n = t_->nodes_[i_];
      return {t_->texts_[n.id].first, n.parent == kNone ? nullptr : &t_->texts_[n.parent].first};
    }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const NodeTable* t_;
    size_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, nodes_.size()}; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Node {
    uint32_t id;      // into texts_
    uint32_t parent;  // into texts_, or kNone
  };
  // The position of the text `id` points at, when it is one of this table's.
  size_t held_text(const SymbolId* id) const {
    if (texts_.size() == 0) return texts_.npos;
    const char* first = reinterpret_cast<const char*>(&texts_[0].first);
    const char* at = reinterpret_cast<const char*>(id);
    if (at < first) return texts_.npos;
    const size_t off = static_cast<size_t>(at - first), item = sizeof(texts_[0]);
    if (off % item != 0 || off / item >= texts_.size()) return texts_.npos;
    return off / item;
  }
  uint32_t node_of(std::string_view id) const {
    size_t t = texts_.position(id);
    return t == texts_.npos ? kNone : texts_[t].second;
  }
  // The position of id's text (of StringHash id_hash), entered when new.
  uint32_t text(std::string_view id) { return text(id, StringHash{}(id)); }
  // Id: a std::string_view, or a SymbolId rvalue taken when new.
  template <class Id>
  uint32_t text(Id&& id, size_t id_hash) {
    size_t t = texts_.position_hashed(std::string_view(id), id_hash);
    if (t != texts_.npos) return static_cast<uint32_t>(t);
    texts_.append_absent_hashed(SymbolId(std::forward<Id>(id)), id_hash, kNone);
    return static_cast<uint32_t>(texts_.size() - 1);
  }
  // Makes text t a node under parent (an existing node keeps its place).
  Handle place(uint32_t t, Handle parent) {
    uint32_t& n = texts_[t].second;
    if (n != kNone) nodes_[n].parent = parent;
    else {
      n = static_cast<uint32_t>(nodes_.size());
      nodes_.push_back(Node{t, parent});
    }
    return t;
  }

  OrderedMap<SymbolId, uint32_t> texts_;  // every id met, as a node or a container -> its node or kNone
  std::vector<Node> nodes_;
};

}  // namespace sorvo::cartograph2::resolution
