// One parsed file's tree flattened by a single cursor walk: every node with
// its parent, children, symbol and the field it fills in its parent. The
// extractors read this instead of the tree, so parents, children and field
// lookups cost no re-descent from the root and no index-based child scans,
// and one walk serves every extractor run on the same file.
#pragma once
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/grammar.h"
#include "common/lang_pack.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

class SyntaxView {
 public:
  using Id = uint32_t;
  static constexpr Id kNone = UINT32_MAX;

  // Flattens the subtree under `root` (iteratively: any depth is fine).
  // `source` is the file's UTF-8 bytes and must outlive the view, as must the tree.
  SyntaxView(TSNode root, std::string_view source);

  Id root() const { return nodes_.empty() ? kNone : 0; }
  size_t size() const { return nodes_.size(); }
  std::string_view source() const { return src_; }
  const TSLanguage* language() const { return lang_; }
  // Edges from the root to the deepest node (0 for a lone root).
  uint32_t max_depth() const { return max_depth_; }
  // Has later walks of the grammar read no fields until they are asked for
  // again (for tests of the fields read on first ask).
  static void forget_field_kinds(const TSLanguage* lang);
  // Throws RecursionLimitError where a recursive walk from the root would
  // pass the host's recursion limit.
  void check_walk_depth() const;

  TSNode node(Id i) const { return i == kNone ? TSNode{} : places_[i].node(tree_); }
  TSSymbol sym(Id i) const { return nodes_[i].symbol; }
  bool named(Id i) const { return nodes_[i].named; }
  const char* type(Id i) const { return ts_language_symbol_name(lang_, nodes_[i].symbol); }
  bool is(Id i, const char* t) const {
    if (i == kNone) return false;
    const char* own = type(i);
    return own[0] == t[0] && std::strcmp(own, t) == 0;
  }
  Id parent(Id i) const { return nodes_[i].parent; }
  Id first_child(Id i) const { return nodes_[i].first_child; }
  Id next_sibling(Id i) const { return nodes_[i].next_sibling; }
  Id prev_sibling(Id i) const {
    const Id p = nodes_[i].parent;
    if (p == kNone || nodes_[p].first_child == i) return kNone;
    // Pre-order: the node before i ends the previous sibling's subtree.
    Id s = i - 1;
    while (nodes_[s].parent != p) s = nodes_[s].parent;
    return s;
  }
  uint32_t child_count(Id i) const { return nodes_[i].children; }
  // The field node i fills in its parent (0 for none).
  TSFieldId field_of(Id i) const {
    if (Id p = nodes_[i].parent; p != kNone && !nodes_[p].fields_read) read_fields(p);
    return nodes_[i].field;
  }

  // The child in field `f`, as ts_node_child_by_field_id finds it (kNone when
  // absent, for a missing node or field 0). Usually the first child the cursor
  // saw in that field; otherwise tree-sitter is asked, since it also reaches
  // fields a hidden or aliased child lends its visible parent.
  Id field(Id i, TSFieldId f) const {
    if (i == kNone || !f) return kNone;
    if (!nodes_[i].fields_read && !read_fields_for(i, f)) return kNone;
    for (Id c = nodes_[i].first_child; c != kNone; c = nodes_[c].next_sibling)
      if (nodes_[c].field == f) return c;
    return nodes_[i].children ? lent_field(i, f) : kNone;
  }
  Id first_named_child(Id i) const {
    for (Id c = nodes_[i].first_child; c != kNone; c = nodes_[c].next_sibling)
      if (nodes_[c].named) return c;
    return kNone;
  }
  size_t named_child_count(Id i) const {
    size_t n = 0;
    for (Id c = nodes_[i].first_child; c != kNone; c = nodes_[c].next_sibling) n += nodes_[c].named;
    return n;
  }
  template <class F>
  void each_child(Id i, F&& f) const {
    for (Id c = nodes_[i].first_child; c != kNone; c = nodes_[c].next_sibling) f(c);
  }
  template <class F>
  void each_named_child(Id i, F&& f) const {
    for (Id c = nodes_[i].first_child; c != kNone; c = nodes_[c].next_sibling)
      if (nodes_[c].named) f(c);
  }
  // The ids of the nodes whose symbol passes `keep`, in pre-order.
  template <class Keep, class F>
  void each_where(Keep&& keep, F&& f) const {
    const Entry* e = nodes_.data();
    for (Id i = 0, n = static_cast<Id>(nodes_.size()); i < n; ++i)
      if (keep(e[i].symbol)) f(i);
  }
  // Symbols chosen for the kind index: bits[s] for s < bits.size(), `past`
  // for any symbol past them (an ERROR node's).
  struct Kinds {
    std::vector<uint8_t> bits;
    bool past = false;
    // Whether index_kinds also finds out anonymous_parents().
    bool note_anonymous_parents = false;
    bool has(TSSymbol s) const { return s < bits.size() ? bits[s] != 0 : past; }
  };
  // Lists, in one pass, the nodes of the chosen kinds: each_of then reads
  // that list instead of the whole table when it asks only for chosen kinds.
  void index_kinds(Kinds chosen);
  // Whether the index lists every node of a symbol in `bits`/`past`.
  bool covers(const std::vector<uint8_t>& bits, bool past) const;
  // each_where for the nodes whose symbol s has bits[s] != 0 (or, past the
  // bits, when `past`), in pre-order.
  template <class F>
  void each_of(const std::vector<uint8_t>& bits, bool past, F&& f) const {
    const uint8_t* b = bits.data();
    const size_t n = bits.size();
    auto keep = [&](TSSymbol s) { return s < n ? b[s] != 0 : past; };
    if (!covers(bits, past)) return each_where(keep, f);
    const Entry* e = nodes_.data();
    for (Id i : indexed_)
      if (keep(e[i].symbol)) f(i);
  }
  // The ids of the index from `first` to `last`, in pre-order; for a caller
  // that has checked covers() for the kinds it acts on.
  template <class F>
  void each_indexed(Id first, Id last, F&& f) const {
    for (auto it = std::lower_bound(indexed_.begin(), indexed_.end(), first); it != indexed_.end() && *it <= last; ++it)
      f(*it);
  }
  // Whether some anonymous node has children (true unless an index made
  // with note_anonymous_parents found none): a pass that skips the subtrees
  // below them cannot then read the index alone.
  bool anonymous_parents() const { return anonymous_parents_; }
  std::vector<Id> named_children(Id i) const {
    std::vector<Id> out;
    each_named_child(i, [&](Id c) { out.push_back(c); });
    return out;
  }

  // The entry of a node of the viewed tree (kNone for any other node):
  // pre-order keeps start bytes sorted, so a binary search finds its run.
  Id find(TSNode n) const;
  // The node ts_node_descendant_for_byte_range(root, start, end) returns,
  // found from the pre-order table in O(log n + depth) instead of a scan of
  // every child list on the way down.
  Id descendant_for_byte_range(uint32_t start, uint32_t end) const;
  // The same, found from `near` where it is a node starting at `start` (a
  // walk forward to the last such node instead of a search of the file).
  Id descendant_for_byte_range(uint32_t start, uint32_t end, Id near) const;

  // A node's start byte and point are the first words of its context: read
  // in place, as ts_node_start_byte and ts_node_start_point read them, with
  // no node made and no call into the library (the searches by position in
  // syntax_view.cpp read them so too).
  uint32_t start_byte(Id i) const { return places_[i].context[0]; }
  uint32_t end_byte(Id i) const { return nodes_[i].end; }
  int64_t row(Id i) const { return places_[i].context[1]; }
  int64_t end_row(Id i) const { return ts_node_end_point(node(i)).row; }
  int64_t line(Id i) const { return row(i) + 1; }
  std::string_view bytes(Id i) const {
    uint32_t a = start_byte(i), b = nodes_[i].end;
    if (a > src_.size()) return {};
    return src_.substr(a, std::min<size_t>(b, src_.size()) - a);
  }
  // Decoded as UTF-8 with U+FFFD for invalid sequences.
  std::string text(Id i) const { return text::decode_utf8_replace(bytes(i)); }
  // Statement text: decoded, white-space runs collapsed to one space, trimmed.
  std::string norm(Id i) const { return norm_prefix(i, SIZE_MAX); }
  // norm(i), or a prefix of it longer than max_bytes bytes.
  std::string norm_prefix(Id i, size_t max_bytes) const {
    std::string_view b = bytes(i);
    return text::is_valid_utf8(b) ? text::collapse_ws_prefix(b, max_bytes)
                                  : text::collapse_ws_prefix(text::decode_utf8_replace(b), max_bytes);
  }

 private:
  Id lent_field(Id i, TSFieldId f) const;
  // The first of `last` and its ancestors reaching `end` (the root at the
  // latest).
  Id container_from(Id last, uint32_t end) const;
  // Reads the fields of i's children, which the walk left unread, and has
  // later walks read them for every node of i's symbol.
  void read_fields(Id i) const;
  // read_fields(i) where i has a child in field f; false (and nothing read)
  // where it has none, as for the many kinds that have no fields at all.
  bool read_fields_for(Id i, TSFieldId f) const;

  // What the passes read of each node, 32 bytes: a scan of the table
  // touches half a cache line per node, and the nodes' places in the tree
  // lie apart, read only when a node itself is asked for.
  struct Entry {
    Entry() {}  // filled by the walk: no zeroing first
    Id parent, first_child, next_sibling;
    // Read while the walk has the node's subtree in cache; the extractors
    // ask for it again and again, each time a cold read of the tree.
    uint32_t end;
    uint32_t children;  // visible child count
    TSSymbol symbol;
    TSFieldId field;
    bool named;
    // Whether the children's `field` members are known.
    bool fields_read;
    // The walk's count of children still to come (to 32 bytes, so that a
    // shift indexes the table).
    uint32_t left;
  };
  static_assert(sizeof(Entry) == 32);
  // A node without its tree, which every node of the view shares.
  struct Place {
    Place() {}
    TSNode node(const TSTree* tree) const {
      return TSNode{{context[0], context[1], context[2], context[3]}, id, tree};
    }
    uint32_t context[4];
    const void* id;
  };
  using Rows = std::vector<Entry>;
  Rows nodes_;
  std::vector<Place> places_;
  std::string_view src_;
  const TSTree* tree_ = nullptr;
  const TSLanguage* lang_ = nullptr;
  uint32_t max_depth_ = 0;
  bool indexed_ready_ = false;
  bool anonymous_parents_ = true;
  Kinds chosen_;
  std::vector<Id> indexed_;

 public:
  // The last node (in pre-order) of i's subtree: i's subtree is the ids
  // i .. subtree_end(i).
  Id subtree_end(Id i) const {
    for (Id a = i; a != kNone; a = nodes_[a].parent)
      if (Id s = nodes_[a].next_sibling; s != kNone) return s - 1;
    return static_cast<Id>(nodes_.size() - 1);
  }
};

// The view as the language pack reads a caller's pre-order table.
class ViewNodeTable final : public lang_pack::NodeTable {
 public:
  explicit ViewNodeTable(const SyntaxView& view) : v_(view) {}
  Id root() const override { return v_.root(); }
  Id parent(Id i) const override { return v_.parent(i); }
  Id first_child(Id i) const override { return v_.first_child(i); }
  Id next_sibling(Id i) const override { return v_.next_sibling(i); }
  TSNode node(Id i) const override { return v_.node(i); }
  TSSymbol symbol(Id i) const override { return v_.sym(i); }
  bool named(Id i) const override { return v_.named(i); }
  size_t size() const override { return v_.size(); }
  uint32_t max_depth() const override { return v_.max_depth(); }
  // Read once per node, and kept for the readers that follow.
  Id field(Id i, TSFieldId f) const override { return v_.field(i, f); }

 private:
  static_assert(SyntaxView::kNone == lang_pack::NodeTable::kNone);
  const SyntaxView& v_;
};

}  // namespace sorvo::cartograph2
