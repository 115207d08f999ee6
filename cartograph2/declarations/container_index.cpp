/*
 * Finds the innermost structure node whose byte span holds a given range, without scanning every
 * sibling on each query. Each list of nodes gets a Level when a search first enters it: a pair of
 * segment trees over the starts and ends. find goes down one list at a time, and append keeps a
 * built Level in step with its list, so an indexed list must grow only through append.
 */
#include "cartograph2/declarations/container_index.h"

#include <limits>

#include "common/depth_guard.h"

namespace sorvo::cartograph2 {

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

}  // namespace

void ContainerIndex::Level::push(const sorvo::Value& item) {
  auto s = node::integer(item, "start_byte");
  auto e = node::integer(item, "end_byte");
  // An item lacking either offset gets an impossible span, so it never matches but still keeps its
  // index.
  bool spanned = s && e;
  start.push_back(spanned ? *s : kNever);
  end.push_back(spanned ? *e : std::numeric_limits<int64_t>::min());
  kids.push_back(node::children(item) ? kUnbuilt : kNoList);
}

void ContainerIndex::Level::add(const sorvo::Value& item) {
  push(item);
  // Capacity doubles when full: a fifth item in a Level of 4 rebuilds it with 8 leaves.
  if (start.size() > cap) {
    rebuild();
  } else {
    set_leaf(start.size() - 1);
  }
}

void ContainerIndex::Level::rebuild() {
  cap = 1;
  while (cap < start.size()) cap *= 2;
  // Node 1 is the root and the leaves start at cap; unused leaves keep values that match nothing.
  min_start.assign(2 * cap, kNever);
  max_end.assign(2 * cap, std::numeric_limits<int64_t>::min());
  for (size_t i = 0; i < start.size(); ++i) {
    min_start[cap + i] = start[i];
    max_end[cap + i] = end[i];
  }
  for (size_t k = cap - 1; k >= 1; --k) {
    min_start[k] = std::min(min_start[2 * k], min_start[2 * k + 1]);
    max_end[k] = std::max(max_end[2 * k], max_end[2 * k + 1]);
  }
}

void ContainerIndex::Level::set_leaf(size_t i) {
  size_t k = cap + i;
  min_start[k] = start[i];
  max_end[k] = end[i];
  for (k /= 2; k >= 1; k /= 2) {
    min_start[k] = std::min(min_start[2 * k], min_start[2 * k + 1]);
    max_end[k] = std::max(max_end[2 * k], max_end[2 * k + 1]);
  }
}

// The last item holding [s, e]; -1 when none. A subtree is skipped when no
// item in it starts early enough or none ends late enough.
int64_t ContainerIndex::Level::rightmost(int64_t s, int64_t e) const {
  if (start.empty()) return -1;
  // Each step down leaves at most one more entry waiting, so the tree's height bounds the stack.
  size_t stack[2 * 64];
  size_t top = 0;
  stack[top++] = 1;
  while (top) {
    size_t k = stack[--top];
    // The two bounds may come from different items. For spans 0-5 and 10-20, a query of 6-12
    // passes the root, yet both leaves fail and the result is -1.
    if (min_start[k] > s || max_end[k] < e) continue;
    if (k >= cap) return static_cast<int64_t>(k - cap);
    stack[top++] = 2 * k;      // left, searched after
    stack[top++] = 2 * k + 1;  // right first
  }
  return -1;
}

int32_t ContainerIndex::build(const sorvo::Array& items) {
  Level lv;
  lv.start.reserve(items.size());
  lv.end.reserve(items.size());
  lv.kids.reserve(items.size());
  for (const sorvo::Value& it : items) lv.push(it);
  lv.rebuild();
  levels_.push_back(std::move(lv));
  return static_cast<int32_t>(levels_.size() - 1);
}

ContainerIndex::Hit ContainerIndex::find(int64_t start, int64_t end) {
  if (levels_.empty()) build(tree_);
  Hit best;
  sorvo::Array* items = &tree_;
  int32_t level = 0;
  const int limit = DepthGuard().limit();
  int depth = 0;
  while (true) {
    // The scan fails where it would recurse past the limit: once per list entered.
    if (++depth > limit) throw RecursionLimitError();
    int64_t i = levels_[static_cast<size_t>(level)].rightmost(start, end);
    if (i < 0) return best;
    sorvo::Value& it = (*items)[static_cast<size_t>(i)];
    best = {&it, static_cast<uint32_t>(level), static_cast<uint32_t>(i)};
    sorvo::Array* list = node::children(it);
    if (!list) return best;
    int32_t kids = levels_[static_cast<size_t>(level)].kids[static_cast<size_t>(i)];
    if (kids == kUnbuilt) {
      kids = build(*list);
      // build adds to levels_, so the slot is indexed again and no reference is held across the
      // call.
      levels_[static_cast<size_t>(level)].kids[static_cast<size_t>(i)] = kids;
    }
    level = kids;
    items = list;
  }
}

sorvo::Value& ContainerIndex::append(const Hit& owner, sorvo::Value child) {
  Level& lv = levels_[owner.level];
  int32_t kids = lv.kids[owner.index];
  sorvo::Array& list = node::ensure_children(*owner.node);
  list.push_back(std::move(child));
  // A built Level takes the new child at once. An unbuilt one needs nothing, since its first visit
  // reads the whole list; an owner that had no list is now marked unbuilt.
  if (kids >= 0) {
    levels_[static_cast<size_t>(kids)].add(list.back());
  } else if (kids == kNoList) {
    lv.kids[owner.index] = kUnbuilt;
  }
  return list.back();
}

}  // namespace sorvo::cartograph2
