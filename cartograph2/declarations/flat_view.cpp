/*
 * Flattens a declaration tree into node pointers and finds the declaration around a byte offset,
 * either by scanning every node or through segments computed beforehand. Both routes produce a
 * flat position, which is then turned into a name or a node. The index copies the pointers but not
 * the nodes, so the tree has to stay unchanged while it is in use. Separate recursive walks
 * collect receiver scopes and remove internal keys. Stripping removes the byte keys that the flat
 * view's lookups and spans are read from, so it belongs after them.
 */
#include "cartograph2/declarations/flat_view.h"

#include <algorithm>
#include <queue>
#include <tuple>
#include <unordered_map>

#include "common/depth_guard.h"

namespace sorvo::cartograph2 {

namespace {

// A parent is pushed before its children, so when both pass the kind test with equal spans, the
// tie on position goes to the parent.
void flatten_into(sorvo::Array& nodes, FlatView& out, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  for (sorvo::Value& n : nodes) {
    out.push_back(&n);
    if (sorvo::Array* kids = node::children(n)) flatten_into(*kids, out, guard);
  }
}

// The node's half-open span, or false when it has no integer byte keys.
bool span_of(const sorvo::Value& n, int64_t& start, int64_t& end) { return node::byte_span(n, start, end); }

bool passes(const sorvo::Value& n, int kind) {
  if (kind == 0) return true;
  return node::is_callable(n) == (kind == 1);
}

long scan(const FlatView& flat, int64_t offset, int kind) {
  long best = -1;
  int64_t best_width = 0;
  for (size_t i = 0; i < flat.size(); ++i) {
    const sorvo::Value& n = *flat[i];
    int64_t s, e;
    if (!passes(n, kind) || !span_of(n, s, e) || !(s <= offset && offset < e)) continue;
    // The strict comparison keeps the earlier node on equal widths. With spans [0,100), [10,40)
    // and [20,30), offset 25 picks the last, of width 10, while offset 30 picks [10,40) because an
    // end is exclusive.
    if (best < 0 || e - s < best_width) {
      best = static_cast<long>(i);
      best_width = e - s;
    }
  }
  return best;
}

std::optional<std::string_view> qname_at(const FlatView& flat, long i) {
  if (i < 0) return std::nullopt;
  return node::qualified_name(*flat[i]);
}

// Passes each node's own qualified name down as its children's owner. pos remembers where a
// method's entry sits in the table, so a repeated name overwrites its value in place and keeps its
// first position.
void recv_walk(const sorvo::Array& nodes, std::string_view parent_qual, sorvo::Object& table,
               std::unordered_map<std::string, size_t>& pos, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  for (const sorvo::Value& n : nodes) {
    std::array<const sorvo::Value*, 3> found{};
    if (n.is_object()) found = n.as_object().find_each({"_recv", "qualified_name", "children"});
    const auto [recv_v, qual_v, kids_v] = found;
    const Str* recv = recv_v && recv_v->is_string() ? &recv_v->as_string() : nullptr;
    // A node without a string name hands down an empty owner, so its direct children are not
    // recorded, though deeper ones can be.
    const std::string_view qual =
        qual_v && qual_v->is_string() ? std::string_view(qual_v->as_string()) : std::string_view();
    if (recv && !recv->empty() && !parent_qual.empty()) {
      std::string q(qual);
      sorvo::Value pair(sorvo::Array{sorvo::Value(*recv), sorvo::Value(parent_qual)});
      auto it = pos.find(q);
      if (it != pos.end()) {
        table.items()[it->second].second = std::move(pair);
      } else {
        // The table's size before the push is the index the new entry will get, so pos has to be
        // filled first.
        pos.emplace(q, table.size());
        table.push(q, std::move(pair));
      }
    }
    if (kids_v && kids_v->is_array()) recv_walk(kids_v->as_array(), qual, table, pos, guard);
  }
}

// The length selects the candidates, so a new internal key must be listed under its own length to
// be recognized. The key children counts as internal because both strip forms take it off and push
// it back last.
bool internal_key(std::string_view k) {
  switch (k.size()) {
    case 10: return k == "start_byte";
    case 8: return k == "end_byte" || k == "children";
    case 7: return k == "_static";
    case 5: return k == "_recv" || k == "_impl";
    default: return false;
  }
}

void strip_into(const sorvo::Array& nodes, sorvo::Array& out, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  out.reserve(nodes.size());
  for (const auto& n : nodes) {
    sorvo::Object rec;
    if (n.is_object())
      for (const auto& [k, v] : n.as_object())
        if (!internal_key(k)) rec.push(k, v);
    sorvo::Array kids;
    if (auto* src = node::children(n)) strip_into(*src, kids, guard);
    // Pushed even when empty, so every stripped record has a children list; a node that is not an
    // object becomes a record with nothing else.
    rec.push("children", std::move(kids));
    out.push_back(std::move(rec));
  }
}

// The consuming form edits each node in place: its kept fields stay where
// they are and nothing is copied.
void strip_in_place(sorvo::Array& nodes, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  for (sorvo::Value& n : nodes) {
    sorvo::Array kids;
    if (n.is_object()) {
      // One pass: the first children member is taken (when a list), every
      // run of internal members dropped with one move of the rest.
      auto& items = n.as_object().items();
      bool seen_children = false;
      for (size_t r = 0; r < items.size();) {
        if (!internal_key(items[r].first)) {
          ++r;
          continue;
        }
        size_t e = r;
        for (; e < items.size() && internal_key(items[e].first); ++e)
          if (!seen_children && items[e].first == "children") {
            seen_children = true;
            if (items[e].second.is_array()) kids = std::move(items[e].second.as_array());
          }
        // The children were moved out above, before this erase destroys their member. r stays put
        // because the next kept member has shifted into its place: for name, start_byte, end_byte,
        // type, the run [1,3) goes and type is now at 1.
        items.erase(items.begin() + r, items.begin() + e);
      }
    } else {
      // An empty object takes the place of any other value, so as_object() below is valid and the
      // result matches the copying form.
      n = sorvo::Value(sorvo::Object{});
    }
    strip_in_place(kids, guard);
    n.as_object().push("children", std::move(kids));
  }
}

}  // namespace

FlatView flatten_for_call_attribution(StructureTree& tree) {
  FlatView out;
  DepthGuard guard;
  flatten_into(tree, out, guard);
  return out;
}

std::optional<std::string_view> enclosing_function(const FlatView& flat, int64_t byte_offset) {
  return qname_at(flat, scan(flat, byte_offset, 1));
}

std::optional<std::string_view> enclosing_type(const FlatView& flat, int64_t byte_offset) {
  return qname_at(flat, scan(flat, byte_offset, 2));
}

sorvo::Value* enclosing_scope(const FlatView& flat, int64_t byte_offset) {
  long i = scan(flat, byte_offset, 0);
  return i < 0 ? nullptr : flat[i];
}

// The chosen node is constant between consecutive span bounds, so each
// elementary segment stores its answer: a sweep keeps the open spans ordered
// by (width, flat position), the scan's own preference.
SpanIndex::Segments SpanIndex::build(const std::vector<Iv>& all, int kind) {
  std::vector<const Iv*> by_start, by_end;
  for (const Iv& iv : all)
    if (kind == 0 || iv.callable == (kind == 1)) by_start.push_back(&iv);
  // Both lists hold the same spans, one to be sorted by start for openings and the other by end
  // for closings.
  by_end = by_start;
  std::sort(by_start.begin(), by_start.end(), [](const Iv* a, const Iv* b) { return a->start < b->start; });
  std::sort(by_end.begin(), by_end.end(), [](const Iv* a, const Iv* b) { return a->end < b->end; });
  // The open spans by (width, position), narrowest first; a closed span
  // leaves the heap when it reaches the top.
  using Open = std::tuple<int64_t, long, size_t>;  // width, position, slot
  std::priority_queue<Open, std::vector<Open>, std::greater<Open>> open;
  // Sized by all spans, not just those of this kind, because slot counts positions in the
  // unfiltered list.
  std::vector<uint8_t> closed(all.size(), 0);
  size_t live = 0;
  Segments seg;
  seg.bounds.reserve(2 * by_start.size());
  seg.best.reserve(2 * by_start.size());
  size_t a = 0, b = 0;
  while (a < by_start.size() || b < by_end.size()) {
    int64_t at = b < by_end.size() ? by_end[b]->end : by_start[a]->start;
    if (a < by_start.size()) at = std::min(at, by_start[a]->start);
    // Every closing and opening at one offset is applied before a segment is written, so bounds
    // strictly increase. Since spans() drops empty spans, a span reaching its end here was opened
    // at an earlier offset, and live cannot wrap below zero.
    for (; b < by_end.size() && by_end[b]->end == at; ++b) {
      closed[by_end[b]->slot] = 1;
      --live;
    }
    for (; a < by_start.size() && by_start[a]->start == at; ++a) {
      open.push({by_start[a]->end - by_start[a]->start, by_start[a]->pos, by_start[a]->slot});
      ++live;
    }
    while (!open.empty() && closed[std::get<2>(open.top())]) open.pop();
    seg.bounds.push_back(at);
    // Spans [0,100) at position 0 and [10,40) at position 1 give bounds 0, 10, 40, 100 and best 0,
    // 1, 0, -1. The closing -1 segment answers offsets past the last end, and testing live avoids
    // reading the top of an empty heap.
    seg.best.push_back(live == 0 ? -1 : std::get<1>(open.top()));
  }
  return seg;
}

long SpanIndex::Segments::find(int64_t offset) const {
  const size_t n = bounds.size();
  // Segment k holds offset when bounds[k] <= offset < bounds[k + 1] (the
  // last one has no end): the one upper_bound would find.
  auto holds = [&](size_t k) { return k < n && bounds[k] <= offset && (k + 1 == n || offset < bounds[k + 1]); };
  if (holds(last)) return best[last];
  if (holds(last + 1)) return best[++last];
  auto it = std::upper_bound(bounds.begin(), bounds.end(), offset);
  // Reached for an offset before the first bound and for an index with no segments; last is left
  // as it was.
  if (it == bounds.begin()) return -1;
  // upper_bound gives the first bound beyond the offset, so the segment is the one before it: with
  // bounds 0, 10, 40, 100, offset 25 lands on index 2 and segment 1 answers.
  last = static_cast<size_t>(it - bounds.begin()) - 1;
  return best[last];
}

std::vector<SpanIndex::Iv> SpanIndex::spans(const FlatView& flat) {
  std::vector<Iv> out;
  out.reserve(flat.size());
  for (size_t i = 0; i < flat.size(); ++i) {
    const sorvo::Value& n = *flat[i];
    if (!n.is_object()) continue;
    const auto [a, b, type] = n.as_object().find_each({"start_byte", "end_byte", "type"});
    if (!a || !b || !a->is_int() || !b->is_int()) continue;
    const int64_t s = a->as_int(), e = b->as_int();
    // An empty span contains no offset, and the sweep in build() relies on each end lying after
    // its start.
    if (e <= s) continue;
    const bool callable = type && type->is_string() && is_function_kind(std::string_view(type->as_string()));
    // The two indices drift apart once a node is skipped: i still names the node in the flat view,
    // while out.size() is this span's own place in the list.
    out.push_back({s, e, static_cast<long>(i), out.size(), callable});
  }
  return out;
}

SpanIndex::SpanIndex(const FlatView& flat) : flat_(flat), width_(flat.size(), 0) {
  const std::vector<Iv> all = spans(flat);
  // Nodes without a span keep width 0, which lookup() does not read because no segment names them.
  for (const Iv& iv : all) width_[static_cast<size_t>(iv.pos)] = iv.end - iv.start;
  callables_ = build(all, 1);
  containers_ = build(all, 2);
}

long SpanIndex::lookup(int kind, int64_t byte_offset) const {
  if (kind == 1) return callables_.find(byte_offset);
  if (kind == 2) return containers_.find(byte_offset);
  // Every node is a callable or a container: the choice among all nodes is
  // the better of the two choices, by the same (width, position) order.
  const long a = callables_.find(byte_offset), b = containers_.find(byte_offset);
  // With one side missing the other is the answer, and with both missing this returns -1.
  if (a < 0 || b < 0) return a < 0 ? b : a;
  const int64_t wa = width_[static_cast<size_t>(a)], wb = width_[static_cast<size_t>(b)];
  // For a class [0,100) at position 0 holding a function [10,40) at position 1, offset 25 compares
  // widths 100 and 30 and returns 1.
  return wa < wb || (wa == wb && a < b) ? a : b;
}

std::optional<std::string_view> SpanIndex::enclosing_function(int64_t byte_offset) const {
  return qname_at(flat_, lookup(1, byte_offset));
}

std::optional<std::string_view> SpanIndex::enclosing_type(int64_t byte_offset) const {
  return qname_at(flat_, lookup(2, byte_offset));
}

sorvo::Value* SpanIndex::enclosing_scope(int64_t byte_offset) const {
  long i = lookup(0, byte_offset);
  return i < 0 ? nullptr : flat_[i];
}

// With parent_qual empty, a receiver on a top-level node is skipped for lack of an owner; a
// non-empty one becomes the owner of those nodes.
sorvo::Object _collect_recv_scopes(const StructureTree& tree, std::string_view parent_qual) {
  sorvo::Object table;
  std::unordered_map<std::string, size_t> pos;
  DepthGuard guard;
  recv_walk(tree, parent_qual, table, pos, guard);
  return table;
}

StructureTree strip_internal_fields(const StructureTree& tree) {
  StructureTree out;
  DepthGuard guard;
  strip_into(tree, out, guard);
  return out;
}

StructureTree strip_internal_fields(StructureTree&& tree) {
  StructureTree out = std::move(tree);
  // A moved-from list has unspecified contents, so clearing it leaves the caller with a tree that
  // is definitely empty.
  tree.clear();
  DepthGuard guard;
  strip_in_place(out, guard);
  return out;
}

}  // namespace sorvo::cartograph2
