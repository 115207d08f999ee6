// Name mentions in Python: attribute chains and bare names in value positions
// that are neither calls nor bound in an enclosing function (or, at module
// level, in the module), with Python's global, nonlocal, walrus, comprehension
// and as-target scoping.
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/internal.h"
#include "cartograph2/syntax/mentions.h"
#include "common/depth_guard.h"

namespace sorvo::cartograph2 {

using Id = SyntaxView::Id;
using syntax::one_of;
constexpr Id kNone = SyntaxView::kNone;

namespace {

using Names = std::unordered_set<std::string>;

struct PyMentions {
  const SyntaxView& v;
  const syntax::Lang& C;
  Array out;
  DepthGuard g;
  std::vector<Id> stack;  // enclosing function definitions, outermost first
  std::unordered_map<Id, Names> cache;

  // ---- bound names of one scope ----
  void idents_under(Id n, Names& into) {
    if (n == kNone) return;
    DepthGuard::Enter e(g);
    if (v.is(n, "identifier")) {
      into.insert(v.text(n));
      return;
    }
    v.each_named_child(n, [&](Id k) { idents_under(k, into); });
  }

  void scope_walk(Id n, bool top, Names& bound, Names& released) {
    DepthGuard::Enter e(g);
    v.each_named_child(n, [&](Id c) {
      const char* t = v.type(c);
      if (one_of(t, {"function_definition", "class_definition"})) {
        Id name = v.field(c, C.f.name);
        if (name != kNone) bound.insert(v.text(name));
      } else if (!std::strcmp(t, "decorated_definition")) {
        scope_walk(c, top, bound, released);
      } else if (top && !std::strcmp(t, "parameters")) {
        idents_under(c, bound);
      } else if (one_of(t, {"assignment", "augmented_assignment"})) {
        idents_under(v.field(c, C.f.left), bound);
        scope_walk(c, false, bound, released);
      } else if (!std::strcmp(t, "named_expression")) {
        idents_under(v.field(c, C.f.name), bound);
        scope_walk(c, false, bound, released);
      } else if (one_of(t, {"for_statement", "for_in_clause"})) {
        idents_under(v.field(c, C.f.left), bound);
        scope_walk(c, false, bound, released);
      } else if (!std::strcmp(t, "as_pattern")) {
        idents_under(v.field(c, C.f.alias), bound);
        scope_walk(c, false, bound, released);
      } else if (one_of(t, {"global_statement", "nonlocal_statement"})) {
        v.each_named_child(c, [&](Id k) {
          if (v.is(k, "identifier")) released.insert(v.text(k));
        });
      } else {
        scope_walk(c, false, bound, released);
      }
    });
  }

  const Names& bound_names(Id fn) {
    auto it = cache.find(fn);
    if (it != cache.end()) return it->second;
    Names bound, released;
    Id params = v.field(fn, C.f.parameters);
    if (params != kNone) idents_under(params, bound);
    Id body = v.field(fn, C.f.body);
    scope_walk(body == kNone ? fn : body, true, bound, released);
    for (const auto& r : released) bound.erase(r);
    return cache.emplace(fn, std::move(bound)).first->second;
  }

  bool shadowed(const std::string& name) {
    return syntax::shadowed_name(name, stack, v.root(), [&](Id fn) -> const Names& { return bound_names(fn); });
  }

  void record(Id n, const char* kind) {
    std::string name = v.text(n);
    if (shadowed(name)) return;
    out.emplace_back(syntax::mention_record(v, std::move(name), kind, n));
  }

  // ---- the walk ----
  void visit(Id n, bool store) {
    DepthGuard::Enter e(g);
    const char* t = v.type(n);
    Id parent = v.parent(n);
    if (one_of(t, {"import_statement", "import_from_statement"})) return;
    if (one_of(t, {"function_definition", "class_definition"})) {
      Id body = v.field(n, C.f.body);
      if (body == kNone) return;
      bool fn = t[0] == 'f';
      if (fn) stack.push_back(n);
      visit(body, false);
      if (fn) stack.pop_back();
      return;
    }
    if (!std::strcmp(t, "decorated_definition")) {
      v.each_named_child(n, [&](Id k) { visit(k, store); });
      return;
    }
    if (!store && !std::strcmp(t, "attribute")) {
      bool inner = v.is(parent, "attribute") || (v.is(parent, "call") && v.field(parent, C.f.function) == n);
      if (!inner) record(n, "attribute");
      v.each_named_child(n, [&](Id k) { visit(k, store); });
      return;
    }
    if (!store && !std::strcmp(t, "identifier")) {
      if (parent != kNone) {
        if (v.is(parent, "attribute")) return;
        if (v.is(parent, "call") && v.field(parent, C.f.function) == n) return;
        if (v.is(parent, "keyword_argument") && v.field(parent, C.f.name) == n) return;
        if (one_of(v.type(parent), {"parameters", "typed_parameter", "default_parameter", "typed_default_parameter", "type"}))
          return;
      }
      record(n, "name");
      return;
    }
    if (one_of(t, {"assignment", "augmented_assignment", "for_statement"})) {
      Id left = v.field(n, C.f.left);
      v.each_named_child(n, [&](Id k) { visit(k, k == left); });
      return;
    }
    if (store && one_of(t, {"pattern_list", "tuple_pattern", "list_pattern"})) return;
    bool keep = store && !one_of(t, {"expression_statement", "block", "module"});
    v.each_named_child(n, [&](Id k) { visit(k, keep); });
  }
};

}  // namespace

namespace syntax {

Object mention_record(const SyntaxView& v, std::string name, const char* kind, SyntaxView::Id n) {
  Object m;
  m.push("name", std::move(name));
  m.push("kind", kind);
  m.push("start_byte", v.start_byte(n));
  m.push("line", v.line(n));
  return m;
}

}  // namespace syntax

Array find_mentions(const SyntaxView& view, std::string_view lang) {
  if (view.root() == kNone) return {};
  auto T = syntax::current();
  const syntax::Lang& C = T->lang(view.language());
  if (lang != "python") {
    const syntax::LangRows& R = T->rows(C.lang, lang);
    if (!R.mention) return {};
    return syntax::find_mentions_generic(view, lang, C, R, *R.mention);
  }
  PyMentions m{view, C, {}, DepthGuard(), {}, {}};
  m.visit(view.root(), false);
  return std::move(m.out);
}

Array find_mentions(TSNode root, std::string_view source, std::string_view lang) {
  if (ts_node_is_null(root)) return {};
  if (lang != "python") {
    auto T = syntax::current();
    auto it = T->raw().mention.find(std::string(lang));
    if (it == T->raw().mention.end() || it->second.empty) return {};
  }
  return find_mentions(SyntaxView(root, source), lang);
}

}  // namespace sorvo::cartograph2
