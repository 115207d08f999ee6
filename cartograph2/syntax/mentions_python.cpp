// Name mentions in Python: attribute chains and bare names in value positions
// that are neither calls nor bound in an enclosing function (or, at module
// level, in the module), with Python's global, nonlocal, walrus, comprehension
// and as-target scoping.
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/internal.h"
#include "cartograph2/syntax/mentions.h"
#include "common/depth_guard.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

using Id = SyntaxView::Id;
constexpr Id kNone = SyntaxView::kNone;

namespace {

// Names are views: into the source for valid UTF-8 (nearly every name), else
// into the walk's own decoded copies.
using Names = std::unordered_set<std::string_view>;

// The node types the walk tests, as symbol sets of the grammar.
struct PySyms {
  syntax::SymSet identifier, fn_or_class, function_definition, decorated, parameters, assign, named_expression,
      for_scope, as_pattern, global_nonlocal, import_stmt, attribute, call, keyword_argument, param_parent,
      assign_or_for, store_pattern, store_reset;
  explicit PySyms(const TSLanguage* l)
      : identifier(l, {"identifier"}),
        fn_or_class(l, {"function_definition", "class_definition"}),
        function_definition(l, {"function_definition"}),
        decorated(l, {"decorated_definition"}),
        parameters(l, {"parameters"}),
        assign(l, {"assignment", "augmented_assignment"}),
        named_expression(l, {"named_expression"}),
        for_scope(l, {"for_statement", "for_in_clause"}),
        as_pattern(l, {"as_pattern"}),
        global_nonlocal(l, {"global_statement", "nonlocal_statement"}),
        import_stmt(l, {"import_statement", "import_from_statement"}),
        attribute(l, {"attribute"}),
        call(l, {"call"}),
        keyword_argument(l, {"keyword_argument"}),
        param_parent(l, {"parameters", "typed_parameter", "default_parameter", "typed_default_parameter", "type"}),
        assign_or_for(l, {"assignment", "augmented_assignment", "for_statement"}),
        store_pattern(l, {"pattern_list", "tuple_pattern", "list_pattern"}),
        store_reset(l, {"expression_statement", "block", "module"}) {}
};

const PySyms& py_syms(const TSLanguage* l) {
  static std::mutex mu;
  static std::map<const TSLanguage*, std::unique_ptr<PySyms>> by_grammar;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = by_grammar[l];
  if (!slot) slot = std::make_unique<PySyms>(l);
  return *slot;
}

struct PyMentions {
  const SyntaxView& v;
  const syntax::Lang& C;
  const PySyms& S;
  std::vector<MentionSite> out;
  DepthGuard g;
  std::vector<Id> stack;  // enclosing function definitions, outermost first
  std::unordered_map<Id, Names> cache;
  std::deque<std::string> decoded;

  bool in(const syntax::SymSet& set, Id n) const { return n != kNone && set.has(v.sym(n)); }

  std::string_view name_of(Id n) {
    std::string_view b = v.bytes(n);
    if (text::is_valid_utf8(b)) return b;
    return decoded.emplace_back(text::decode_utf8_replace(b));
  }

  // ---- bound names of one scope ----
  void idents_under(Id n, Names& into) {
    if (n == kNone) return;
    DepthGuard::Enter e(g);
    if (in(S.identifier, n)) {
      into.insert(name_of(n));
      return;
    }
    v.each_named_child(n, [&](Id k) { idents_under(k, into); });
  }

  void scope_walk(Id n, bool top, Names& bound, Names& released) {
    DepthGuard::Enter e(g);
    v.each_named_child(n, [&](Id c) {
      TSSymbol t = v.sym(c);
      if (S.fn_or_class.has(t)) {
        Id name = v.field(c, C.f.name);
        if (name != kNone) bound.insert(name_of(name));
      } else if (S.decorated.has(t)) {
        scope_walk(c, top, bound, released);
      } else if (top && S.parameters.has(t)) {
        idents_under(c, bound);
      } else if (S.assign.has(t)) {
        idents_under(v.field(c, C.f.left), bound);
        scope_walk(c, false, bound, released);
      } else if (S.named_expression.has(t)) {
        idents_under(v.field(c, C.f.name), bound);
        scope_walk(c, false, bound, released);
      } else if (S.for_scope.has(t)) {
        idents_under(v.field(c, C.f.left), bound);
        scope_walk(c, false, bound, released);
      } else if (S.as_pattern.has(t)) {
        idents_under(v.field(c, C.f.alias), bound);
        scope_walk(c, false, bound, released);
      } else if (S.global_nonlocal.has(t)) {
        v.each_named_child(c, [&](Id k) {
          if (in(S.identifier, k)) released.insert(name_of(k));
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

  bool shadowed(std::string_view name) {
    return syntax::shadowed_name(name, stack, v.root(), [&](Id fn) -> const Names& { return bound_names(fn); });
  }

  void record(Id n, const char* kind) {
    // Valid UTF-8 (nearly every name) is its own decoded text: tested as it stands.
    std::string_view b = v.bytes(n);
    if (text::is_valid_utf8(b)) {
      if (!shadowed(b)) out.push_back(syntax::mention_site(v, std::string(b), kind, n));
      return;
    }
    std::string name = text::decode_utf8_replace(b);
    if (shadowed(name)) return;
    out.push_back(syntax::mention_site(v, std::move(name), kind, n));
  }

  // ---- the walk ----
  void visit(Id n, bool store) {
    DepthGuard::Enter e(g);
    TSSymbol t = v.sym(n);
    Id parent = v.parent(n);
    if (S.import_stmt.has(t)) return;
    if (S.fn_or_class.has(t)) {
      Id body = v.field(n, C.f.body);
      if (body == kNone) return;
      bool fn = S.function_definition.has(t);
      if (fn) stack.push_back(n);
      visit(body, false);
      if (fn) stack.pop_back();
      return;
    }
    if (S.decorated.has(t)) {
      v.each_named_child(n, [&](Id k) { visit(k, store); });
      return;
    }
    if (!store && S.attribute.has(t)) {
      bool inner = in(S.attribute, parent) || (in(S.call, parent) && v.field(parent, C.f.function) == n);
      if (!inner) record(n, "attribute");
      v.each_named_child(n, [&](Id k) { visit(k, store); });
      return;
    }
    if (!store && S.identifier.has(t)) {
      if (parent != kNone) {
        TSSymbol pt = v.sym(parent);
        if (S.attribute.has(pt)) return;
        if (S.call.has(pt) && v.field(parent, C.f.function) == n) return;
        if (S.keyword_argument.has(pt) && v.field(parent, C.f.name) == n) return;
        if (S.param_parent.has(pt)) return;
      }
      record(n, "name");
      return;
    }
    if (S.assign_or_for.has(t)) {
      Id left = v.field(n, C.f.left);
      v.each_named_child(n, [&](Id k) { visit(k, k == left); });
      return;
    }
    if (store && S.store_pattern.has(t)) return;
    bool keep = store && !S.store_reset.has(t);
    v.each_named_child(n, [&](Id k) { visit(k, keep); });
  }
};

}  // namespace

std::vector<MentionSite> mention_sites(const SyntaxView& view, std::string_view lang) {
  if (view.root() == kNone) return {};
  auto T = syntax::current();
  const syntax::Lang& C = T->lang(view.language());
  if (lang != "python") {
    const syntax::LangRows& R = T->rows(C.lang, lang);
    if (!R.mention) return {};
    return syntax::find_mentions_generic(view, lang, C, R, *R.mention);
  }
  PyMentions m{view, C, py_syms(view.language()), {}, DepthGuard(), {}, {}, {}};
  m.visit(view.root(), false);
  return std::move(m.out);
}

Array find_mentions(const SyntaxView& view, std::string_view lang) {
  Array out;
  for (MentionSite& s : mention_sites(view, lang)) {
    Object m;
    m.push("name", std::move(s.name));
    m.push("kind", s.kind);
    m.push("start_byte", s.start_byte);
    m.push("line", s.line);
    out.emplace_back(std::move(m));
  }
  return out;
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
