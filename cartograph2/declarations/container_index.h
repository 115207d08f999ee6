// innermost_container for a pass that asks it once per syntax node of a kind
// and only ever appends children to the nodes it gets back: a mirror of the
// forest's spans, one search tree per children list, built the first time a
// lookup descends into that list. A lookup costs O(depth · log width) instead
// of a scan of every top-level item.
#pragma once
#include <tree_sitter/api.h>

#include <cstdint>
#include <vector>

#include "cartograph2/declarations/structure_node.h"

namespace sorvo::cartograph2 {

class ContainerIndex {
 public:
  struct Hit {
    sorvo::Value* node = nullptr;
    uint32_t level = 0, index = 0;
    explicit operator bool() const { return node != nullptr; }
  };

  // The tree must change only through append() while the index is in use.
  explicit ContainerIndex(StructureTree& tree) : tree_(tree) {}

  // What innermost_container(tree, start, end) returns.
  Hit find(int64_t start, int64_t end);
  Hit find(TSNode n) { return find(ts_node_start_byte(n), ts_node_end_byte(n)); }

  // Appends `child` to the children of the hit's node (created when missing)
  // and keeps the mirror in step. Only hits found since the tree last changed
  // are valid, as with innermost_container's pointers, except that one hit
  // may take several appends in a row.
  sorvo::Value& append(const Hit& owner, sorvo::Value child);

 private:
  static constexpr int32_t kUnbuilt = -1, kNoList = -2;
  struct Level {
    std::vector<int64_t> start, end;  // per item; items without byte keys never match
    std::vector<int32_t> kids;        // per item: its children's level, kUnbuilt or kNoList
    size_t cap = 0;                   // leaves of the search tree
    std::vector<int64_t> min_start, max_end;
    void push(const sorvo::Value& item);  // the item's row, search tree untouched
    void add(const sorvo::Value& item);   // push and keep the search tree in step
    void rebuild();
    void set_leaf(size_t i);
    int64_t rightmost(int64_t start, int64_t end) const;
  };
  int32_t build(const sorvo::Array& items);

  StructureTree& tree_;
  std::vector<Level> levels_;
};

}  // namespace sorvo::cartograph2
