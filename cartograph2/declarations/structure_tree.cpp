/*
 * Turns a file's nested structure items into StructureNode objects, and separately reads the
 * file's module summary. Builder recurses: level() walks one list of items and build() handles
 * each item, finding its syntax node, settling its name, writing its keys and calling level()
 * again with its own qualified name as the children's prefix. add_facts() runs after the children
 * are attached. Members are only appended, so the order of the push calls is the key order of the
 * output.
 */
#include "cartograph2/declarations/structure_tree.h"

#include <cstring>
#include <deque>

#include "cartograph2/declarations/bases_fields.h"
#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "common/depth_guard.h"
#include "common/grammar.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

// Member names as views of known length: a key is then made without a
// strlen or a call.
using namespace std::string_view_literals;

namespace {

bool is_js_lang(std::string_view l) { return l == "javascript" || l == "typescript" || l == "tsx"; }

bool is_js_function_expr(std::string_view t) {
  return t == "arrow_function" || t == "function_expression" || t == "function" || t == "generator_function";
}

using walk::strings;

// Members of the richest node (a callable with every fact), reserved up front
// so that a node is not regrown member by member.
constexpr size_t kNodeMembers = 16;

class Builder {
 public:
  Builder(TSNode root, std::string_view source, std::string_view language, const SyntaxView* view)
      : src_(source), lang_(language) {
    // view_ stays null here, so find_node() answers kNone for every item and build() falls back on
    // the item's own span.
    if (ts_node_is_null(root)) return;
    // Without the caller's view of this tree, one of its own: every reader
    // below steps by view ids.
    if (view && view->size() && ts_node_eq(view->node(view->root()), root))
      view_ = view;
    else
      view_ = &own_.emplace(root, source);
    type_field_ = grammar::field_id(view_->language(), "type");
    trait_field_ = grammar::field_id(view_->language(), "trait");
  }

  // Raising depth_ before the loop gives this list its own slot in quals_: top-level items use
  // index 1, their children index 2.
  StructureTree level(const std::vector<lang_pack::StructureItem>& items, std::string_view prefix) {
    DepthGuard::Enter enter(guard_);
    StructureTree out;
    out.reserve(items.size());
    ++depth_;
    for (const auto& item : items) build(item, prefix, out);
    --depth_;
    return out;
  }

 private:
  using Id = SyntaxView::Id;
  static constexpr Id kNone = SyntaxView::kNone;

  Id find_node(const lang_pack::StructureItem& item) const {
    if (!view_) return kNone;
    const auto start = static_cast<uint32_t>(item.span.start_byte), end = static_cast<uint32_t>(item.span.end_byte);
    // Found from the node the item was read from, not by a search of the file.
    Id i = view_->descendant_for_byte_range(start, end, item.node);
    // A childless node has no fields or children to read facts from, so its parent stands in for
    // it; a childless root stays as it is.
    if (i != kNone && view_->child_count(i) == 0 && view_->parent(i) != kNone) i = view_->parent(i);
    return i;
  }

  void build(const lang_pack::StructureItem& item, std::string_view prefix, StructureTree& out) {
    const Id n = find_node(item);
    const bool has_node = n != kNone;
    const SyntaxView* v = view_;
    // These are dropped only when they have neither name nor children; with children the item is
    // kept, so that the nested nodes are not lost.
    if (has_node && item.name.empty() && item.children.empty() &&
        ((lang_ == "ruby" && v->is(n, "singleton_class")) || (lang_ == "java" && v->is(n, "class_literal"))))
      return;

    // The item's own name in place; `owned` holds one found instead.
    std::string_view name = item.name;
    bool named = !item.name.empty();
    std::optional<std::string> owned;
    // Overwrites the name even when nothing was found, which leaves the item unnamed. Callers that
    // want to keep the item's own name on failure test the result first. name views owned
    // afterwards, so owned must not change except through here.
    auto take = [&](std::optional<std::string> found) {
      owned = std::move(found);
      named = owned.has_value();
      name = named ? std::string_view(*owned) : std::string_view();
    };
    bool inferred = false;
    std::optional<std::string> impl_trait;
    if (has_node && lang_ == "rust" && v->is(n, "impl_item")) {
      if (Id t = v->field(n, type_field_); t != kNone) {
        std::string s = v->text(t);
        // Cuts the type at its first '<': `impl Display for Stack<T>` is named "Stack". A type
        // without '<' is taken whole, since find() then returns npos and substr() runs to the end.
        std::string_view head = text::strip(std::string_view(s).substr(0, s.find('<')));
        if (!head.empty()) take(std::string(head));
      }
      if (Id tr = v->field(n, trait_field_); tr != kNone) impl_trait = std::string(text::strip(v->text(tr)));
    } else if (!named && has_node) {
      take(recover_name(*v, n));
    } else if (has_node && is_js_lang(lang_) && is_js_function_expr(v->type(n))) {
      // Replaces a name the item already has, but only with a non-empty binding name; otherwise
      // the item's name stands and is not marked as inferred.
      if (auto b = infer_binding_name(v->node(n), src_, v); b && !b->empty()) {
        take(std::move(b));
        inferred = true;
      }
    } else if (has_node && lang_ == "c") {
      if (auto r = recover_name(*v, n); r && !r->empty()) take(std::move(r));
    }
    // Last attempt, for items still without a name after the branches above. No earlier inferred
    // mark can be lost, because the branch that sets it also leaves a non-empty name.
    if ((!named || name.empty()) && has_node) {
      take(infer_binding_name(v->node(n), src_, v));
      inferred = named;
    }
    // The placeholder also enters the qualified name, so a child `x` of an unnamed item becomes
    // "<anonymous>.x".
    if (!named || name.empty()) name = "<anonymous>"sv;

    // One buffer per depth, kept from node to node: the record takes a copy,
    // and the children read it as their prefix.
    while (quals_.size() <= depth_) quals_.emplace_back();
    std::string& qualified = quals_[depth_];
    // Clearing leaves prefix intact, because prefix views the buffer one level up or the caller's
    // string. With prefix "A" and name "b" this buffer becomes "A.b", and a child "c" then gets
    // "A.b.c".
    qualified.clear();
    if (!prefix.empty()) qualified.append(prefix).append(1, '.');
    qualified.append(name);
    sorvo::Object o;
    o.items().reserve(kNodeMembers);
    o.push("name"sv, name);
    o.push("qualified_name"sv, qualified);
    o.push("type"sv, item.kind);
    if (has_node) {
      push_span(o, *v, n);
    } else {
      o.push("start_line"sv, item.span.start_line + 1);
      o.push("end_line"sv, item.span.end_line + 1);
      o.push("start_byte"sv, item.span.start_byte);
      o.push("end_byte"sv, item.span.end_byte);
    }
    // The recursion reads qualified as its prefix, so the buffer must stay unchanged until level()
    // returns. The key is written even for an empty list.
    o.push("children"sv, level(item.children, qualified));
    if (inferred) o.push("name_inferred"sv, true);
    if (has_node) add_facts(o, n, item.kind, impl_trait);
    out.push_back(std::move(o));
  }

  // Callables get parameters and a return type, containers get bases and fields, and both get
  // decorators and a docstring. Apart from what push_parameter_facts() writes, an empty result
  // adds no key. Needs a real node, as it dereferences view_.
  void add_facts(sorvo::Object& o, Id n, std::string_view type, const std::optional<std::string>& impl_trait) {
    const SyntaxView& v = *view_;
    if (is_function_kind(type)) {
      if ((lang_ == "c" || lang_ == "cpp") && _has_static_storage(v, n)) o.push("_static"sv, true);
      push_parameter_facts(o, v, n, lang_);
      if (auto r = extract_return_type(v, n); r && !r->empty()) o.push("returns"sv, *r);
    } else {
      sorvo::Array extends;
      if (auto b = extract_bases(v, n)) extends = strings(*b);
      // The trait follows the bases already found, so `impl Display for Stack` lists "Display" in
      // its extends.
      if (impl_trait && !impl_trait->empty()) extends.emplace_back(*impl_trait);
      if (!extends.empty()) o.push("extends"sv, std::move(extends));
      if (v.is(n, "impl_item")) o.push("_impl"sv, true);
      if (sorvo::Array f = field_values(v, n); !f.empty()) o.push("fields"sv, std::move(f));
    }
    if (auto d = extract_decorators(v, n); d && !d->empty()) o.push("decorators"sv, strings(*d));
    if (auto doc = extract_doc(v, n, lang_); doc && !doc->empty()) o.push("docstring"sv, *doc);
  }

  std::string_view src_;
  std::string_view lang_;
  // view_ may point into this member, so a copied Builder would still refer to the original's
  // view.
  std::optional<SyntaxView> own_;
  const SyntaxView* view_ = nullptr;
  TSFieldId type_field_ = 0, trait_field_ = 0;
  DepthGuard guard_;
  // The qualified names under construction, one per level (a deque: a
  // deeper level's buffer leaves the shallower ones in place).
  std::deque<std::string> quals_;
  size_t depth_ = 0;
};

}  // namespace

StructureTree build_structure_tree(const std::vector<lang_pack::StructureItem>& items, TSNode root,
                                   std::string_view source, std::string_view language, std::string_view prefix,
                                   const SyntaxView* view) {
  return Builder(root, source, language, view).level(items, prefix);
}

// Python takes its leading string; other languages join the comments that open the file, up to the
// first other named node.
std::optional<std::string> extract_module_doc(const SyntaxView& v, TSNode root, std::string_view source,
                                      std::string_view lang) {
  const SyntaxView::Id r = v.root();
  if (r == SyntaxView::kNone || v.named_child_count(r) == 0) return std::nullopt;
  if (lang == "python") {
    auto s = _leading_string(root, source, &v);
    if (!s || s->empty()) return std::nullopt;
    return _clean_doc_text(*s);
  }
  const auto& comments = dialect_tables::get().COMMENT_NODE_TYPES;
  std::string joined;
  bool any = false;
  int64_t last_end = 0;
  for (SyntaxView::Id ch = v.first_child(r); ch != SyntaxView::kNone; ch = v.next_sibling(ch)) {
    if (!v.named(ch)) continue;
    if (!comments.contains(std::string_view(v.type(ch)))) break;
    // A blank line ends the block: after a comment ending on row 1, one on row 2 is joined, but
    // one on row 3 is not. The first comment may start on any row.
    if (any && v.row(ch) > last_end + 1) break;
    if (any) joined += '\n';
    std::string_view b = v.bytes(ch);
    // Invalid bytes are replaced comment by comment, so the joined text stays valid UTF-8.
    if (text::is_valid_utf8(b)) joined += b;
    else joined += text::decode_utf8_replace(b);
    last_end = v.end_row(ch);
    any = true;
  }
  if (!any) return std::nullopt;
  return _clean_doc_text(joined);
}

std::optional<std::string> extract_module_doc(TSNode root, std::string_view source, std::string_view language) {
  const SyntaxView view(root, source);
  return extract_module_doc(view, root, source, language);
}

}  // namespace sorvo::cartograph2
