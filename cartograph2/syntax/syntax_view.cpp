#include "cartograph2/syntax/syntax_view.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "cartograph2/syntax/internal.h"
#include "common/depth_guard.h"
#include "common/errors.h"

namespace sorvo::cartograph2 {

namespace {

// What the walk keeps per grammar: which symbols are named, and the symbols
// whose nodes have had a field of theirs asked for and found. Asking the
// cursor for a field costs about a third of a move, and the extractors look
// up fields below a few dozen kinds of node only: the walk reads fields
// below those, and the first ask below any other kind reads that node's
// (and, from then on, every walk reads them for its kind). A field read late
// is the one the walk would have read, so what is learned when changes only
// the cost.
class WalkKinds {
 public:
  static WalkKinds& of(const TSLanguage* lang) {
    static std::mutex mu;
    static std::vector<std::unique_ptr<WalkKinds>> all;
    std::lock_guard<std::mutex> hold(mu);
    for (auto& k : all)
      if (k->lang_ == lang) return *k;
    return *all.emplace_back(new WalkKinds(lang));
  }
  // Past the grammar's symbols (an ERROR node's) tree-sitter is asked.
  bool named(TSSymbol s, const TSNode& n) const { return s < n_ ? named_[s] != 0 : ts_node_is_named(n); }
  // Past the grammar's symbols the walk reads them all.
  bool fields_wanted(TSSymbol s) const { return s >= n_ || want_[s].load(std::memory_order_relaxed); }
  void want_fields(TSSymbol s) {
    if (s < n_) want_[s].store(true, std::memory_order_relaxed);
  }
  void forget_fields() {
    for (uint32_t s = 0; s < n_; ++s) want_[s].store(false, std::memory_order_relaxed);
  }

 private:
  explicit WalkKinds(const TSLanguage* lang)
      : lang_(lang), n_(ts_language_symbol_count(lang)), named_(n_), want_(new std::atomic<bool>[n_]) {
    for (uint32_t s = 0; s < n_; ++s) {
      // A node's own flag is its symbol's: visible nodes are named or anonymous.
      named_[s] = ts_language_symbol_type(lang, static_cast<TSSymbol>(s)) == TSSymbolTypeRegular;
      want_[s].store(false, std::memory_order_relaxed);
    }
  }
  const TSLanguage* lang_;
  uint32_t n_;
  std::vector<uint8_t> named_;
  std::unique_ptr<std::atomic<bool>[]> want_;
};

// tree-sitter gives an ERROR node no fields, whatever its hidden children
// held; the cursor would still report them.
constexpr TSSymbol kErrorSymbol = static_cast<TSSymbol>(-1);

}  // namespace

void SyntaxView::forget_field_kinds(const TSLanguage* lang) { WalkKinds::of(lang).forget_fields(); }

void SyntaxView::check_walk_depth() const {
  if (max_depth_ >= static_cast<uint32_t>(host_recursion_limit())) throw RecursionLimitError();
}

SyntaxView::SyntaxView(TSNode root, std::string_view source) : src_(source) {
  if (ts_node_is_null(root)) return;
  tree_ = root.tree;
  lang_ = ts_tree_language(root.tree);
  // Source files hold about one visible node per five or six bytes: no
  // growth step for most files, instead of a dozen copies of a large table.
  // The rows are written through plain pointers, with one room check per node
  // instead of one per table.
  size_t cap = source.size() / 4 + 16;
  nodes_.resize(cap);
  places_.resize(cap);
  Entry* rows = nodes_.data();
  Place* places = places_.data();
  Id size = 0;
  // Visible child counts are stored on every node, so the walk asks the
  // cursor only for moves that exist: no failing first-child or next-sibling
  // calls, which cost as much as the successful ones.
  const WalkKinds& kinds = WalkKinds::of(lang_);
  grammar::Cursor cursor(root);
  TSTreeCursor* c = cursor.get();
  // Appends the entry of node n, a child of `parent` in `field`; returns its
  // visible child count.
  auto grow = [&]() __attribute__((noinline, cold)) {
    cap *= 2;
    nodes_.resize(cap);
    places_.resize(cap);
    rows = nodes_.data();
    places = places_.data();
  };
  auto add = [&](const TSNode& n, Id parent, TSFieldId field) __attribute__((always_inline)) {
    const TSSymbol symbol = ts_node_symbol(n);
    const uint32_t count = ts_node_child_count(n);
    if (size == cap) [[unlikely]] grow();
    Place& at = places[size];
    std::memcpy(at.context, n.context, sizeof at.context);
    at.id = n.id;
    Entry& e = rows[size++];
    e.parent = parent;
    e.first_child = e.next_sibling = kNone;
    e.end = ts_node_end_byte(n);
    e.symbol = symbol;
    e.field = field;
    e.children = count;
    e.named = kinds.named(symbol, n);
    e.fields_read = !count || symbol == kErrorSymbol || kinds.fields_wanted(symbol);
    return count;
  };
  // Whether the walk reads the fields of p's children.
  auto fields_below = [](const Entry& p) { return p.fields_read && p.symbol != kErrorSymbol; };
  // The open ancestors are the parent chain of `cur`; each keeps in `left`
  // how many of its children are still to come.
  Id cur = 0;
  uint32_t depth = 0;
  uint32_t count = add(root, kNone, 0);
  while (true) {
    if (count && ts_tree_cursor_goto_first_child(c)) {
      rows[cur].left = count - 1;
      if (++depth > max_depth_) max_depth_ = depth;
      const TSFieldId field = fields_below(rows[cur]) ? ts_tree_cursor_current_field_id(c) : 0;
      const Id child = size;
      count = add(ts_tree_cursor_current_node(c), cur, field);
      rows[cur].first_child = child;
      cur = child;
      continue;
    }
    // No children: move to the next sibling, climbing as far as needed.
    Id up = rows[cur].parent;
    while (up == kNone || rows[up].left == 0 || !ts_tree_cursor_goto_next_sibling(c)) {
      if (up == kNone) {
        nodes_.resize(size);
        places_.resize(size);
        return;
      }
      cur = up;
      up = rows[up].parent;
      --depth;
      ts_tree_cursor_goto_parent(c);
    }
    --rows[up].left;
    const TSFieldId field = fields_below(rows[up]) ? ts_tree_cursor_current_field_id(c) : 0;
    const Id sib = size;
    count = add(ts_tree_cursor_current_node(c), up, field);
    rows[cur].next_sibling = sib;
    cur = sib;
  }
}

void SyntaxView::index_kinds(Kinds chosen) {
  chosen_ = std::move(chosen);
  indexed_.clear();
  const uint8_t* b = chosen_.bits.data();
  const size_t n = chosen_.bits.size();
  const bool past = chosen_.past;
  const Entry* e = nodes_.data();
  const Id size = static_cast<Id>(nodes_.size());
  if (chosen_.note_anonymous_parents) {
    bool anonymous_parents = false;
    for (Id i = 0; i < size; ++i) {
      const TSSymbol s = e[i].symbol;
      if (s < n ? b[s] != 0 : past) indexed_.push_back(i);
      anonymous_parents |= !e[i].named && e[i].children;
    }
    anonymous_parents_ = anonymous_parents;
  } else {
    for (Id i = 0; i < size; ++i) {
      const TSSymbol s = e[i].symbol;
      if (s < n ? b[s] != 0 : past) indexed_.push_back(i);
    }
  }
  indexed_ready_ = true;
}

bool SyntaxView::covers(const std::vector<uint8_t>& bits, bool past) const {
  if (!indexed_ready_ || (past && !chosen_.past)) return false;
  const size_t have = chosen_.bits.size();
  const uint8_t* c = chosen_.bits.data();
  uint8_t missing = 0;
  for (size_t s = 0; s < bits.size(); ++s) missing |= uint8_t(bits[s] != 0) & (s < have ? uint8_t(c[s] == 0) : uint8_t(!chosen_.past));
  return missing == 0;
}

SyntaxView::Id SyntaxView::find(TSNode n) const {
  if (ts_node_is_null(n) || nodes_.empty() || n.tree != tree_) return kNone;
  uint32_t at = ts_node_start_byte(n);
  auto it = std::lower_bound(places_.begin(), places_.end(), at,
                             [](const Place& p, uint32_t b) { return p.context[0] < b; });
  for (; it != places_.end() && it->context[0] == at; ++it)
    if (it->id == n.id) return static_cast<Id>(it - places_.begin());
  return kNone;
}

SyntaxView::Id SyntaxView::descendant_for_byte_range(uint32_t start, uint32_t end) const {
  if (nodes_.empty()) return kNone;
  // An empty range can touch two siblings; tree-sitter's tie-break decides.
  if (start >= end) return find(ts_node_descendant_for_byte_range(node(0), start, end));
  // Siblings never overlap, so a non-empty range has one deepest visible
  // container, and it is an ancestor of (or is) the last node in pre-order
  // that starts at or before `start`: climb from there to the first node
  // reaching `end`.
  auto it = std::upper_bound(places_.begin(), places_.end(), start,
                             [](uint32_t b, const Place& p) { return b < p.context[0]; });
  if (it == places_.begin()) return 0;
  return container_from(static_cast<Id>(it - places_.begin() - 1), end);
}

SyntaxView::Id SyntaxView::descendant_for_byte_range(uint32_t start, uint32_t end, Id near) const {
  if (near >= nodes_.size() || start >= end || start_byte(near) != start) return descendant_for_byte_range(start, end);
  // The last node in pre-order starting at `start` lies at or after `near`.
  const Id size = static_cast<Id>(nodes_.size());
  Id last = near;
  while (last + 1 < size && start_byte(last + 1) <= start) ++last;
  return container_from(last, end);
}

SyntaxView::Id SyntaxView::container_from(Id last, uint32_t end) const {
  for (Id i = last; i != kNone; i = nodes_[i].parent)
    if (i == 0 || nodes_[i].end >= end) return i;
  return 0;
}

void SyntaxView::read_fields(Id i) const {
  // The view belongs to one thread; a field asked for is filled in place.
  auto& nodes = const_cast<Rows&>(nodes_);
  WalkKinds::of(lang_).want_fields(nodes[i].symbol);
  nodes[i].fields_read = true;
  grammar::Cursor cursor(node(i));
  TSTreeCursor* c = cursor.get();
  if (!ts_tree_cursor_goto_first_child(c)) return;
  for (Id ch = nodes[i].first_child; ch != kNone; ch = nodes[ch].next_sibling) {
    nodes[ch].field = ts_tree_cursor_current_field_id(c);
    if (nodes[ch].next_sibling != kNone) ts_tree_cursor_goto_next_sibling(c);
  }
}

bool SyntaxView::read_fields_for(Id i, TSFieldId f) const {
  // Whatever field the cursor reports on a child, tree-sitter's own lookup
  // finds a child in it too.
  if (ts_node_is_null(ts_node_child_by_field_id(node(i), f))) return false;
  read_fields(i);
  return true;
}

SyntaxView::Id SyntaxView::lent_field(Id i, TSFieldId f) const {
  TSNode want = ts_node_child_by_field_id(node(i), f);
  if (ts_node_is_null(want)) return kNone;
  // A descendant of i: after i in pre-order, where start bytes never decrease.
  uint32_t at = ts_node_start_byte(want);
  for (Id d = i + 1; d < nodes_.size() && start_byte(d) <= at; ++d)
    if (places_[d].id == want.id) return d;
  return kNone;
}

}  // namespace sorvo::cartograph2
