// How the definition readers step through a tree: by TSNode with tree-sitter
// calls (for a caller without the file's view), or by the node ids of the
// file's SyntaxView. Each reader is written once over either navigator; node
// kinds are per-grammar bits and field ids resolved once, so no reader
// compares type names or looks a field up by name.
#pragma once
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cartograph2/syntax/dialect_tables.h"
#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/nodes.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/grammar.h"
#include "common/text.h"

namespace sorvo::cartograph2::defnav {

// What a node type is to the readers (a type may be several).
enum Kind : uint32_t {
  kIdentLike = 1u << 0,      // "name", or a name holding "identifier"
  kParamDecl = 1u << 1,      // parameter_declaration, optional_parameter_declaration
  kSpreadParam = 1u << 2,    // spread_parameter
  kVarDeclarator = 1u << 3,  // variable_declarator
  kDecorated = 1u << 4,      // decorated_definition
  kIdOrFieldId = 1u << 5,    // identifier, field_identifier
  kDeclaratorLike = 1u << 6, // a name ending in "declarator"
  kEquals = 1u << 7,         // "="
  kStorage = 1u << 8,        // storage_class_specifier
  kComment = 1u << 9,        // COMMENT_NODE_TYPES
  kString = 1u << 10,        // string
  kExprStmt = 1u << 11,      // expression_statement
  kDecorator = 1u << 12,     // decorator
  kAttrList = 1u << 13,      // attribute_list
  kModifiers = 1u << 14,     // modifiers
  kAnnotation = 1u << 15,    // a name holding "annotation"
  kAttrItem = 1u << 16,      // attribute_item
  kNotBase = 1u << 17,       // keyword_argument, list_splat, dictionary_splat
  kHeritage = 1u << 18,      // class_heritage
  kClauseChild = 1u << 19,   // BASE_CLAUSE_CHILD_TYPES
  kSplitChild = 1u << 20,    // BASE_LIST_SPLIT_CHILD_TYPES
  kFieldNode = 1u << 21,     // FIELD_NODE_EXACT, or holding one of FIELD_NODE_SUBSTRINGS
  kBodyList = 1u << 22,      // a name holding "declaration_list", or enumerator_list
  kImplItem = 1u << 23,      // impl_item
  kDefName = 1u << 24,       // identifier, field_identifier, qualified_identifier, operator_name, destructor_name
  kTypeIdent = 1u << 25,     // type_identifier
};

// One grammar's kinds and field ids, from the dialects tables (which must be
// loaded). Made once per grammar; safe on any thread.
struct Kinds {
  explicit Kinds(const TSLanguage* l);
  uint32_t of(TSSymbol s) const { return s < bits.size() ? bits[s] : s == static_cast<TSSymbol>(-1) ? error_bits : 0; }

  std::vector<uint32_t> bits;
  uint32_t error_bits = 0;  // the ERROR node, whose symbol lies past the table
  uint32_t present = 0;     // the kinds some node of the grammar has
  TSFieldId name, declarator, parameters, definition, body, return_type, result, type;
  std::vector<TSFieldId> base_list_fields;                       // BASE_NAMED_CHILDREN_FIELDS
  std::vector<std::pair<TSFieldId, std::string>> base_text_fields;  // BASE_TEXT_FIELDS
  struct Mixin {
    TSFieldId body, callee, arguments;
    std::vector<uint8_t> call;  // per symbol: the shape's call type
    const dialect_tables::StrSet* callee_names;
  };
  std::vector<Mixin> mixins;
  // PARAM_DEFAULT_NODES by language key, per symbol: kNoDefault, kAfterEquals
  // or the value's field id (0 where the grammar lacks the field).
  static constexpr int32_t kNoDefault = -1, kAfterEquals = -2;
  std::map<std::string, std::vector<int32_t>, std::less<>> defaults;
  // SYNTH_FN_NODES by language key, as per-symbol bits.
  std::map<std::string, syntax::SymSet, std::less<>> synth_fn;
  int32_t default_rule(const std::vector<int32_t>& row, TSSymbol s) const {
    return s < row.size() ? row[s] : kNoDefault;
  }
};

// The kinds of grammar `l` (cached per thread for the last grammar asked).
const Kinds& kinds(const TSLanguage* l);

// Steps by TSNode with tree-sitter calls.
struct TreeNav {
  using N = TSNode;
  std::string_view src;
  const Kinds& k;
  TreeNav(TSNode any, std::string_view source)
      : src(source), k(kinds(any.tree ? ts_tree_language(any.tree) : nullptr)) {}

  static bool null(N n) { return ts_node_is_null(n); }
  static N none() { return TSNode{}; }
  TSSymbol sym(N n) const { return ts_node_symbol(n); }
  uint32_t kind(N n) const { return k.of(ts_node_symbol(n)); }
  bool named(N n) const { return ts_node_is_named(n); }
  bool has_children(N n) const { return ts_node_child_count(n) > 0; }
  N field(N n, TSFieldId f) const { return f && !null(n) ? ts_node_child_by_field_id(n, f) : TSNode{}; }
  // f(child) for each child in order until f returns false.
  template <class F>
  void children(N n, F&& f) const { nodes::for_children(n, f); }
  template <class F>
  void named_children(N n, F&& f) const { nodes::for_named_children(n, f); }
  N first_named_child(N n) const { return ts_node_named_child(n, 0); }
  N parent(N n) const { return ts_node_parent(n); }
  std::string_view bytes(N n) const { return grammar::node_bytes(n, src); }
  std::string text(N n) const { return grammar::node_text(n, src); }
  int64_t start_row(N n) const { return ts_node_start_point(n).row; }
  TSPoint end_point(N n) const { return ts_node_end_point(n); }

  // The run of named siblings directly before `node` that all pass `keep`,
  // in source order; `parent` is node's parent or null (looked up).
  template <class Keep>
  std::vector<N> run_before(N node, N parent, Keep&& keep) const {
    std::vector<N> out;
    if (null(parent)) parent = ts_node_parent(node);
    if (null(parent)) return out;
    nodes::for_children(parent, [&](TSNode c) {
      if (nodes::same_node(c, node)) return false;
      if (!ts_node_is_named(c)) return true;
      if (keep(c))
        out.push_back(c);
      else
        out.clear();
      return true;
    });
    return out;
  }

  // f(sibling) for the same run from the nearest sibling up, until f returns false.
  template <class Keep, class F>
  void each_before(N node, N parent, Keep&& keep, F&& f) const {
    std::vector<N> run = run_before(node, parent, keep);
    for (size_t k = run.size(); k-- > 0;)
      if (!f(run[k])) return;
  }
};

// Steps by the view's ids: no tree-sitter call but for texts and points.
struct ViewNav {
  using N = SyntaxView::Id;
  const SyntaxView& v;
  std::string_view src;
  const Kinds& k;
  explicit ViewNav(const SyntaxView& view) : v(view), src(view.source()), k(kinds(view.language())) {}

  static bool null(N n) { return n == SyntaxView::kNone; }
  static N none() { return SyntaxView::kNone; }
  TSSymbol sym(N n) const { return v.sym(n); }
  uint32_t kind(N n) const { return k.of(v.sym(n)); }
  bool named(N n) const { return v.named(n); }
  bool has_children(N n) const { return v.child_count(n) > 0; }
  N field(N n, TSFieldId f) const { return v.field(n, f); }
  template <class F>
  void children(N n, F&& f) const {
    for (N c = v.first_child(n); c != SyntaxView::kNone; c = v.next_sibling(c))
      if (!f(c)) return;
  }
  template <class F>
  void named_children(N n, F&& f) const {
    for (N c = v.first_child(n); c != SyntaxView::kNone; c = v.next_sibling(c))
      if (v.named(c) && !f(c)) return;
  }
  N first_named_child(N n) const { return v.first_named_child(n); }
  N parent(N n) const { return v.parent(n); }
  std::string_view bytes(N n) const { return v.bytes(n); }
  std::string text(N n) const { return v.text(n); }
  int64_t start_row(N n) const { return v.row(n); }
  TSPoint end_point(N n) const { return ts_node_end_point(v.node(n)); }

  template <class Keep>
  std::vector<N> run_before(N node, N /*parent*/, Keep&& keep) const {
    std::vector<N> out;
    for (N s = v.prev_sibling(node); s != SyntaxView::kNone; s = v.prev_sibling(s)) {
      if (!v.named(s)) continue;
      if (!keep(s)) break;
      out.push_back(s);
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

  template <class Keep, class F>
  void each_before(N node, N /*parent*/, Keep&& keep, F&& f) const {
    for (N s = v.prev_sibling(node); s != SyntaxView::kNone; s = v.prev_sibling(s)) {
      if (!v.named(s)) continue;
      if (!keep(s) || !f(s)) return;
    }
  }
};

// f(text) with the node's text: its bytes when they are valid UTF-8 (no copy),
// else their decoding with U+FFFD.
template <class Nav, class F>
auto with_text(const Nav& nv, typename Nav::N n, F&& f) {
  std::string_view b = nv.bytes(n);
  if (text::is_valid_utf8(b)) return f(b);
  std::string decoded = text::decode_utf8_replace(b);
  return f(std::string_view(decoded));
}

}  // namespace sorvo::cartograph2::defnav
