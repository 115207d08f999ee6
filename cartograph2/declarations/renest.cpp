#include "cartograph2/declarations/renest.h"

#include <algorithm>
#include <limits>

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

bool span_of(const sorvo::Value& n, Span& s) {
  auto a = node::integer(n, "start_byte");
  auto b = node::integer(n, "end_byte");
  if (!a || !b) return false;
  s = {*a, *b};
  return true;
}

// Every span of the tree, to tell quickly that nothing can contain an item.
// Moves never change spans, so the set is built once.
class SpanSet {
 public:
  void collect(const sorvo::Array& nodes, DepthGuard& guard) {
    DepthGuard::Enter enter(guard);
    for (const sorvo::Value& n : nodes) {
      Span s;
      if (span_of(n, s)) spans_.push_back(s);
      if (const sorvo::Array* kids = node::children(n)) collect(*kids, guard);
    }
  }
  void finish() {
    std::sort(spans_.begin(), spans_.end(),
              [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    prefix_max_end_.resize(spans_.size());
    int64_t m = std::numeric_limits<int64_t>::min();
    for (size_t i = 0; i < spans_.size(); ++i) prefix_max_end_[i] = m = std::max(m, spans_[i].end);
  }
  // False only when no span of the tree contains `x`.
  bool maybe_contained(const Span& x) const {
    auto lo = std::lower_bound(spans_.begin(), spans_.end(), x.start, [](const Span& s, int64_t v) { return s.start < v; });
    auto hi = std::upper_bound(spans_.begin(), spans_.end(), x.start, [](int64_t v, const Span& s) { return v < s.start; });
    if (lo != spans_.begin() && prefix_max_end_[static_cast<size_t>(lo - spans_.begin()) - 1] >= x.end) return true;
    return hi != lo && std::prev(hi)->end > x.end;
  }

 private:
  std::vector<Span> spans_;
  std::vector<int64_t> prefix_max_end_;
};

struct Best {
  sorvo::Value* node = nullptr;
  int64_t width = 0;
};

void find_owner(sorvo::Array& nodes, const Span& x, Best& best, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  for (sorvo::Value& n : nodes) {
    Span s;
    if (span_of(n, s) && s.contains(x) && (!best.node || s.end - s.start < best.width)) {
      best.node = &n;
      best.width = s.end - s.start;
    }
    if (sorvo::Array* kids = node::children(n)) find_owner(*kids, x, best, guard);
  }
}

int64_t start_key(const sorvo::Value& n) {
  auto s = node::integer(n, "start_byte");
  return s ? *s : std::numeric_limits<int64_t>::max();
}

void sort_children(sorvo::Array& nodes, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  for (sorvo::Value& n : nodes) {
    if (!n.is_object()) continue;
    sorvo::Array& kids = node::ensure_children(n);
    std::stable_sort(kids.begin(), kids.end(),
                     [](const sorvo::Value& a, const sorvo::Value& b) { return start_key(a) < start_key(b); });
    sort_children(kids, guard);
  }
}

}  // namespace

void _renest_contained_items(StructureTree& tree) {
  DepthGuard guard;
  SpanSet all;
  all.collect(tree, guard);
  all.finish();

  const size_t n = tree.size();
  std::vector<Span> spans(n);
  std::vector<bool> has_span(n), moved(n);
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) {
    has_span[i] = span_of(tree[i], spans[i]);
    if (has_span[i]) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return spans[a].end - spans[a].start < spans[b].end - spans[b].start;
  });

  for (size_t i : order) {
    const Span& x = spans[i];
    if (!all.maybe_contained(x)) continue;
    // The item is still a top-level slot: its own subtree is that slot.
    Best best;
    for (size_t j = 0; j < n; ++j) {
      if (j == i || moved[j]) continue;
      sorvo::Value& root = tree[j];
      Span s;
      if (span_of(root, s) && s.contains(x) && (!best.node || s.end - s.start < best.width)) {
        best.node = &root;
        best.width = s.end - s.start;
      }
      if (sorvo::Array* kids = node::children(root)) find_owner(*kids, x, best, guard);
    }
    if (!best.node) continue;
    sorvo::Value item = std::move(tree[i]);
    tree[i] = sorvo::Value();
    moved[i] = true;
    std::string prefix(node::qualified_name(*best.node));
    sorvo::Array& kids = node::ensure_children(*best.node);
    kids.push_back(std::move(item));
    requalify(kids.back(), prefix);
  }

  size_t w = 0;
  for (size_t i = 0; i < n; ++i)
    if (!moved[i]) {
      if (w != i) tree[w] = std::move(tree[i]);
      ++w;
    }
  tree.resize(w);
  sort_children(tree, guard);
}

}  // namespace sorvo::cartograph2
