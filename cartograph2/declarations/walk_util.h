// Small helpers shared by the passes that walk a file's syntax tree.
#pragma once
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/syntax/nodes.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/depth_guard.h"
#include "common/grammar.h"
#include "common/text.h"
#include "common/value.h"

namespace sorvo::cartograph2::walk {

inline TSNode field(TSNode n, const char* name) { return grammar::child_by_field(n, name); }
using nodes::is;
using nodes::named_children;
using nodes::text;

// Pre-order over every node (named and anonymous), children in order, with
// the ancestor chain (root first, the node's parent last). `visit(node,
// ancestors)` sees each node before its children.
template <class F>
class PreOrder {
 public:
  explicit PreOrder(F f) : f_(std::move(f)) {}
  void run(TSNode root) {
    grammar::Cursor c(root);
    step(c.get());
  }

 private:
  void step(TSTreeCursor* c) {
    DepthGuard::Enter enter(guard_);
    TSNode n = ts_tree_cursor_current_node(c);
    f_(n, static_cast<const std::vector<TSNode>&>(ancestors_));
    if (ts_tree_cursor_goto_first_child(c)) {
      ancestors_.push_back(n);
      do step(c);
      while (ts_tree_cursor_goto_next_sibling(c));
      ancestors_.pop_back();
      ts_tree_cursor_goto_parent(c);
    }
  }
  F f_;
  std::vector<TSNode> ancestors_;
  DepthGuard guard_;
};

template <class F>
void preorder(TSNode root, F f) {
  if (ts_node_is_null(root)) return;
  PreOrder<F>(std::move(f)).run(root);
}

// A test on node type names for one tree's walk, asked once per grammar
// symbol (a node's type name is its symbol's name) instead of per node.
template <class Pred>
class TypeMemo {
 public:
  explicit TypeMemo(Pred p) : p_(std::move(p)) {}
  bool operator()(TSNode n) { return (*this)(ts_tree_language(n.tree), ts_node_symbol(n)); }
  bool operator()(const TSLanguage* lang, TSSymbol s) {
    if (s < memo_.size() && memo_[s] != kUnknown) return memo_[s] == 1;
    return ask(lang, s);
  }

 private:
  static constexpr TSSymbol kMemoized = 4096;  // the error symbol and beyond: asked each time
  static constexpr uint8_t kUnknown = 2;
  bool ask(const TSLanguage* lang, TSSymbol s) {
    bool yes = p_(std::string_view(ts_language_symbol_name(lang, s)));
    if (s < kMemoized) {
      if (s >= memo_.size()) memo_.resize(std::max<size_t>(s + 1, ts_language_symbol_count(lang)), kUnknown);
      memo_[s] = yes ? 1 : 0;
    }
    return yes;
  }
  Pred p_;
  std::vector<uint8_t> memo_;
};

// The visits of preorder(root, f) restricted to the nodes `wanted` (a
// TypeMemo) accepts, read off the file's view (already in pre-order) when
// `view` is the view of `root`'s tree: then only those nodes are touched and
// only their ancestor chains built; the depth limit still covers the whole
// tree.
template <class Pred, class F>
void preorder_matching(TSNode root, TypeMemo<Pred>& wanted, F f, const SyntaxView* view) {
  if (!view || view->size() == 0 || ts_node_is_null(root) || !ts_node_eq(view->node(view->root()), root))
    return preorder(root, [&](TSNode n, const std::vector<TSNode>& ancestors) {
      if (wanted(n)) f(n, ancestors);
    });
  view->check_walk_depth();
  const TSLanguage* lang = view->language();
  std::vector<TSNode> ancestors;
  for (SyntaxView::Id i = 0; i < view->size(); ++i) {
    if (!wanted(lang, view->sym(i))) continue;
    ancestors.clear();
    for (SyntaxView::Id p = view->parent(i); p != SyntaxView::kNone; p = view->parent(p))
      ancestors.push_back(view->node(p));
    std::reverse(ancestors.begin(), ancestors.end());
    f(view->node(i), static_cast<const std::vector<TSNode>&>(ancestors));
  }
}

// Nodes of one type name.
inline auto type_named(const std::string& name) {
  return TypeMemo([&name](std::string_view t) { return t == name; });
}

inline sorvo::Array strings(const std::vector<std::string>& v) {
  sorvo::Array a;
  a.reserve(v.size());
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

inline int64_t line_of(TSPoint p) { return static_cast<int64_t>(p.row) + 1; }

}  // namespace sorvo::cartograph2::walk
