#include "cartograph2/declarations/renest.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "cartograph2/declarations/reparent.h"
#include "common/depth_guard.h"

namespace sorvo::cartograph2 {

namespace {

struct Span {
  int64_t start, end;
  bool same(const Span& o) const { return start == o.start && end == o.end; }
  // Containment for re-nesting: bounds inclusive, identical spans excluded.
  bool contains(const Span& inner) const { return !same(inner) && start <= inner.start && inner.end <= end; }
};

// Every node of the forest with a stable address. Moves change where a node
// sits, never which nodes exist or their spans, so the containers of a span
// are found once from a static index; only the exclusion of the item's own
// subtree and the walk-order tie-break read the current shape.
class Forest {
 public:
  static constexpr size_t kTop = SIZE_MAX;

  Forest(StructureTree& tree, DepthGuard& guard) : tree_(tree) {
    slots_.reserve(tree.size() * 2);
    top_id_.reserve(tree.size());
    for (size_t i = 0; i < tree.size(); ++i) top_id_.push_back(add(tree[i], kTop, i, guard));
    // One sort by (start, id): the stable order by start that the segment
    // tree and the containment filter share.
    std::vector<std::pair<int64_t, size_t>> keyed;
    keyed.reserve(slots_.size());
    for (size_t id = 0; id < slots_.size(); ++id)
      if (slots_[id].has_span) keyed.emplace_back(slots_[id].span.start, id);
    // Pre-order over a tree in source order is already sorted.
    if (!std::is_sorted(keyed.begin(), keyed.end())) std::sort(keyed.begin(), keyed.end());
    const size_t m = keyed.size();
    by_start_.resize(m);
    starts_.resize(m);
    for (size_t k = 0; k < m; ++k) {
      by_start_[k] = keyed[k].second;
      starts_[k] = keyed[k].first;
    }
    size_ = 1;
    while (size_ < m) size_ <<= 1;
    max_end_.assign(2 * size_, std::numeric_limits<int64_t>::min());
    for (size_t k = 0; k < m; ++k) max_end_[size_ + k] = slots_[by_start_[k]].span.end;
    for (size_t k = size_; k-- > 1;) max_end_[k] = std::max(max_end_[2 * k], max_end_[2 * k + 1]);
    prefix_max_end_.resize(m);
    group_max_end_.resize(m);
    int64_t pm = std::numeric_limits<int64_t>::min();
    for (size_t k = 0; k < m; ++k) prefix_max_end_[k] = pm = std::max(pm, max_end_[size_ + k]);
    for (size_t k = m; k-- > 0;)
      group_max_end_[k] = k + 1 < m && starts_[k + 1] == starts_[k] ? std::max(group_max_end_[k + 1], max_end_[size_ + k])
                                                                    : max_end_[size_ + k];
  }

  // False only when no span of the tree contains `x`.
  bool maybe_contained(const Span& x) const {
    auto lo = std::lower_bound(starts_.begin(), starts_.end(), x.start);
    size_t k = static_cast<size_t>(lo - starts_.begin());
    if (k > 0 && prefix_max_end_[k - 1] >= x.end) return true;
    // Equal starts: the group's widest must reach past x (an identical span does not contain it).
    return k < starts_.size() && starts_[k] == x.start && group_max_end_[k] > x.end;
  }

  size_t top_id(size_t i) const { return top_id_[i]; }
  // Node `id`'s span, when it has one.
  const Span* span(size_t id) const { return slots_[id].has_span ? &slots_[id].span : nullptr; }
  size_t size() const { return slots_.size(); }

  // The innermost node outside top-level item `top`'s subtree whose span
  // strictly contains `x`; of equal widths, the first in walk order (top-level
  // slots in order, pre-order inside each).
  std::optional<size_t> owner(size_t top, const Span& x) const {
    size_t item = top_id_[top];
    std::optional<size_t> best;
    auto prefix = std::upper_bound(starts_.begin(), starts_.end(), x.start);
    each_reaching(1, 0, size_, static_cast<size_t>(prefix - starts_.begin()), x.end, [&](size_t id) {
      const Slot& c = slots_[id];
      if (!c.span.contains(x) || inside(id, item)) return;
      int64_t w = c.span.end - c.span.start;
      int64_t bw = best ? slots_[*best].span.end - slots_[*best].span.start : 0;
      if (!best || w < bw || (w == bw && walks_before(id, *best))) best = id;
    });
    return best;
  }

  sorvo::Value& at(size_t id) {
    std::vector<size_t> path = path_of(id);
    sorvo::Value* v = &tree_[path[0]];
    for (size_t k = 1; k < path.size(); ++k) v = &(*node::children(*v))[path[k]];
    return *v;
  }

  // Records that top-level item `top` now sits at `index` under node `parent`.
  void moved(size_t top, size_t parent, size_t index) {
    Slot& s = slots_[top_id_[top]];
    s.parent = parent;
    s.index = index;
  }

 private:
  struct Slot {
    size_t parent, index;  // index in the parent's children (or the tree when parent is kTop)
    Span span;
    bool has_span;
  };

  size_t add(const sorvo::Value& n, size_t parent, size_t index, DepthGuard& guard) {
    DepthGuard::Enter enter(guard);
    size_t id = slots_.size();
    slots_.push_back({parent, index, {}, false});
    std::array<const sorvo::Value*, 3> found{};
    if (n.is_object()) found = n.as_object().find_each({"start_byte", "end_byte", "children"});
    const auto [a, b, kids] = found;
    if (a && b && a->is_int() && b->is_int()) {
      slots_[id].span = {a->as_int(), b->as_int()};
      slots_[id].has_span = true;
    }
    if (kids && kids->is_array())
      for (size_t k = 0; k < kids->as_array().size(); ++k) add(kids->as_array()[k], id, k, guard);
    return id;
  }

  // Calls f for every indexed node among the first `limit` by start whose end
  // reaches `end`.
  template <class F>
  void each_reaching(size_t k, size_t lo, size_t hi, size_t limit, int64_t end, F&& f) const {
    if (lo >= limit || max_end_[k] < end) return;
    if (hi - lo == 1) return f(by_start_[lo]);
    size_t mid = (lo + hi) / 2;
    each_reaching(2 * k, lo, mid, limit, end, f);
    each_reaching(2 * k + 1, mid, hi, limit, end, f);
  }

  bool inside(size_t id, size_t root) const {
    for (size_t c = id; c != kTop; c = slots_[c].parent)
      if (c == root) return true;
    return false;
  }

  std::vector<size_t> path_of(size_t id) const {
    std::vector<size_t> path;
    for (size_t c = id; c != kTop; c = slots_[c].parent) path.push_back(slots_[c].index);
    std::reverse(path.begin(), path.end());
    return path;
  }

  // Pre-order: an ancestor before its descendants, siblings by index.
  bool walks_before(size_t a, size_t b) const {
    std::vector<size_t> pa = path_of(a), pb = path_of(b);
    return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
  }

  StructureTree& tree_;
  std::vector<Slot> slots_;
  std::vector<size_t> top_id_;
  std::vector<size_t> by_start_;  // ids with a span, by (start, id)
  std::vector<int64_t> starts_;   // their starts
  std::vector<int64_t> max_end_;  // segment tree over by_start_
  std::vector<int64_t> prefix_max_end_;  // max end over by_start_[0..k]
  std::vector<int64_t> group_max_end_;   // max end over k and the later ids of its start
  size_t size_ = 0;
};

void sort_children(sorvo::Array& nodes, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  for (sorvo::Value& n : nodes) {
    if (!n.is_object()) continue;
    sorvo::Array& kids = node::ensure_children(n);
    stable_sort_by_start(kids);
    sort_children(kids, guard);
  }
}

}  // namespace

namespace {

void renest(StructureTree& tree, bool sort_top) {
  DepthGuard guard;
  // Spans are read once, by the forest; the containment filter and the
  // top-level order reuse them.
  Forest forest(tree, guard);

  const size_t n = tree.size();
  std::vector<Span> spans(n);
  std::vector<bool> moved(n);
  // Smallest first, ties in tree order.
  std::vector<std::pair<int64_t, size_t>> by_width;
  by_width.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (const Span* s = forest.span(forest.top_id(i))) {
      spans[i] = *s;
      by_width.emplace_back(s->end - s->start, i);
    }
  std::sort(by_width.begin(), by_width.end());

  for (const auto& [width, i] : by_width) {
    const Span& x = spans[i];
    if (!forest.maybe_contained(x)) continue;
    std::optional<size_t> owner = forest.owner(i, x);
    if (!owner) continue;
    sorvo::Value item = std::move(tree[i]);
    tree[i] = sorvo::Value();
    moved[i] = true;
    sorvo::Value& dest = forest.at(*owner);
    std::string prefix(node::qualified_name(dest));
    sorvo::Array& kids = node::ensure_children(dest);
    kids.push_back(std::move(item));
    forest.moved(i, *owner, kids.size() - 1);
    requalify(kids.back(), prefix);
  }

  size_t w = 0;
  std::vector<std::pair<int64_t, size_t>> keyed;
  if (sort_top) keyed.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!moved[i]) {
      if (sort_top) {
        // A node with start_byte but no end_byte has no span here, yet sorts by its start.
        int64_t key = std::numeric_limits<int64_t>::max();
        if (forest.span(forest.top_id(i))) key = spans[i].start;
        else if (auto s = node::integer(tree[i], "start_byte")) key = *s;
        keyed.emplace_back(key, w);
      }
      if (w != i) tree[w] = std::move(tree[i]);
      ++w;
    }
  tree.resize(w);
  sort_children(tree, guard);
  if (sort_top && w >= 2) stable_sort_by_keys(tree, keyed);
}

}  // namespace

void _renest_contained_items(StructureTree& tree) { renest(tree, false); }

void renest_and_sort(StructureTree& tree) { renest(tree, true); }

}  // namespace sorvo::cartograph2
