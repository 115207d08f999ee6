// Name mentions in Python: attribute chains and bare names in value positions
// that are neither calls nor bound in an enclosing function (or, at module
// level, in the module), with Python's global, nonlocal, walrus, comprehension
// and as-target scoping.
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/internal.h"
#include "cartograph2/syntax/mentions.h"
#include "cartograph2/syntax/view_set.h"
#include "common/depth_guard.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

using Id = SyntaxView::Id;
constexpr Id kNone = SyntaxView::kNone;

namespace {

// Names are views: into the source for valid UTF-8 (nearly every name), else
// into the walk's own decoded copies.
using Names = syntax::ViewSet;

// The node types the walk tests, as one bit mask per symbol of the grammar:
// a node's tests read one word instead of a set each.
enum PyKind : uint32_t {
  kIdentifier = 1u << 0,
  kFnOrClass = 1u << 1,
  kFunctionDefinition = 1u << 2,
  kDecorated = 1u << 3,
  kParameters = 1u << 4,
  kAssign = 1u << 5,
  kNamedExpression = 1u << 6,
  kForScope = 1u << 7,
  kAsPattern = 1u << 8,
  kGlobalNonlocal = 1u << 9,
  kImportStmt = 1u << 10,
  kAttribute = 1u << 11,
  kCall = 1u << 12,
  kKeywordArgument = 1u << 13,
  kParamParent = 1u << 14,
  kAssignOrFor = 1u << 15,
  kStorePattern = 1u << 16,
  kStoreReset = 1u << 17,
};
// The kinds the scope pass acts on: any other named node is only passed.
constexpr uint32_t kScopeActs =
    kFnOrClass | kDecorated | kParameters | kAssign | kNamedExpression | kForScope | kAsPattern | kGlobalNonlocal;

struct PySyms {
  std::vector<uint32_t> bits;
  explicit PySyms(const TSLanguage* l) : bits(ts_language_symbol_count(l), 0) {
    const std::pair<PyKind, syntax::NameSet> kinds[] = {
        {kIdentifier, {"identifier"}},
        {kFnOrClass, {"function_definition", "class_definition"}},
        {kFunctionDefinition, {"function_definition"}},
        {kDecorated, {"decorated_definition"}},
        {kParameters, {"parameters"}},
        {kAssign, {"assignment", "augmented_assignment"}},
        {kNamedExpression, {"named_expression"}},
        {kForScope, {"for_statement", "for_in_clause"}},
        {kAsPattern, {"as_pattern"}},
        {kGlobalNonlocal, {"global_statement", "nonlocal_statement"}},
        {kImportStmt, {"import_statement", "import_from_statement"}},
        {kAttribute, {"attribute"}},
        {kCall, {"call"}},
        {kKeywordArgument, {"keyword_argument"}},
        {kParamParent, {"parameters", "typed_parameter", "default_parameter", "typed_default_parameter", "type"}},
        {kAssignOrFor, {"assignment", "augmented_assignment", "for_statement"}},
        {kStorePattern, {"pattern_list", "tuple_pattern", "list_pattern"}},
        {kStoreReset, {"expression_statement", "block", "module"}},
    };
    for (const auto& [kind, names] : kinds) {
      syntax::SymSet set(l, names);
      for (uint32_t s = 0; s < bits.size(); ++s)
        if (set.has(static_cast<TSSymbol>(s))) bits[s] |= kind;
    }
    binder_bits.resize(bits.size());
    for (size_t s = 0; s < bits.size(); ++s) binder_bits[s] = (bits[s] & kScopeActs) != 0;
  }
  uint32_t of(TSSymbol s) const { return s < bits.size() ? bits[s] : 0; }
  // The symbols the scope pass acts on, for the kind index.
  std::vector<uint8_t> binder_bits;
};

const PySyms& py_syms(const TSLanguage* l) { return syntax::per_grammar<PySyms>(l); }

struct PyMentions {
  const SyntaxView& v;
  const syntax::Lang& C;
  const PySyms& S;
  std::vector<MentionSite> out;
  DepthGuard g;
  // The enclosing function definitions, outermost first, each with the
  // position of its bound names in `sets` once asked for. A function is
  // asked only after every outer one (the test goes outermost first), so the
  // sets lie in the stack's order and leave with their functions.
  struct Open {
    Id fn;
    uint32_t set;
  };
  static constexpr uint32_t kUnasked = UINT32_MAX;
  std::vector<Open> stack;
  std::vector<Names> sets;
  std::optional<Names> module_names;
  std::deque<std::string> decoded;
  // Whether the scope pass reads the kind index.
  bool indexed = false;

  uint32_t kinds(Id n) const { return n == kNone ? 0 : S.of(v.sym(n)); }

  std::string_view name_of(Id n) {
    std::string_view b = v.bytes(n);
    if (text::is_valid_utf8(b)) return b;
    return decoded.emplace_back(text::decode_utf8_replace(b));
  }

  // ---- bound names of one scope ----
  void idents_under(Id n, Names& into) {
    if (n == kNone) return;
    DepthGuard::Enter e(g);
    if (kinds(n) & kIdentifier) {
      into.insert(name_of(n));
      return;
    }
    v.each_named_child(n, [&](Id k) { idents_under(k, into); });
  }

  void scope_walk(Id n, bool top, Names& bound, Names& released) {
    DepthGuard::Enter e(g);
    v.each_named_child(n, [&](Id c) {
      uint32_t t = S.of(v.sym(c));
      if (idle_leaf(c, t, kParameters)) return;
      if (t & kFnOrClass) {
        Id name = v.field(c, C.f.name);
        if (name != kNone) bound.insert(name_of(name));
      } else if (t & kDecorated) {
        scope_walk(c, top, bound, released);
      } else if (top && (t & kParameters)) {
        idents_under(c, bound);
      } else if (t & kAssign) {
        idents_under(v.field(c, C.f.left), bound);
        scope_walk(c, false, bound, released);
      } else if (t & kNamedExpression) {
        idents_under(v.field(c, C.f.name), bound);
        scope_walk(c, false, bound, released);
      } else if (t & kForScope) {
        idents_under(v.field(c, C.f.left), bound);
        scope_walk(c, false, bound, released);
      } else if (t & kAsPattern) {
        idents_under(v.field(c, C.f.alias), bound);
        scope_walk(c, false, bound, released);
      } else if (t & kGlobalNonlocal) {
        v.each_named_child(c, [&](Id k) {
          if (kinds(k) & kIdentifier) released.insert(name_of(k));
        });
      } else {
        scope_walk(c, false, bound, released);
      }
    });
  }

  // What the pass of n's scope does at c, a named node with children in it
  // of kinds t: true where it skips c's subtree.
  bool act(Id n, Id c, uint32_t t, Names& bound, Names& released) {
    // A node is at the top of the scope when only decorated definitions lie
    // between it and n.
    auto at_top = [&] {
      for (Id p = v.parent(c); p != n; p = v.parent(p))
        if (!(S.of(v.sym(p)) & kDecorated)) return false;
      return true;
    };
    if (t & kFnOrClass) {
      Id name = v.field(c, C.f.name);
      if (name != kNone) bound.insert(name_of(name));
      return true;
    }
    if (t & kDecorated) return false;  // its children keep this one's place in the scope
    if ((t & kParameters) && at_top()) {
      idents_under(c, bound);
      return true;
    }
    if (t & kAssign) {
      idents_under(v.field(c, C.f.left), bound);
    } else if (t & kNamedExpression) {
      idents_under(v.field(c, C.f.name), bound);
    } else if (t & kForScope) {
      idents_under(v.field(c, C.f.left), bound);
    } else if (t & kAsPattern) {
      idents_under(v.field(c, C.f.alias), bound);
    } else if (t & kGlobalNonlocal) {
      v.each_named_child(c, [&](Id k) {
        if (kinds(k) & kIdentifier) released.insert(name_of(k));
      });
      return true;
    }
    return false;
  }

  // scope_walk(n, true, ...) as one pass over n's subtree in the table, which
  // skips the subtrees the walk does not enter; with the kind index, over the
  // nodes of binding kinds alone. Taken only where the recursive walk could
  // not pass the depth limit, so both end alike.
  void scope(Id n, Names& bound, Names& released) {
    if (g.depth() + static_cast<int64_t>(v.max_depth()) + 2 > g.limit()) return scope_walk(n, true, bound, released);
    const Id end = v.subtree_end(n);
    if (indexed) {
      // The subtrees skipped below a node of binding kind come after it in
      // the index; those below an anonymous node with children are found
      // from the few nodes that act.
      Id skip = n;
      v.each_indexed(n + 1, end, [&](Id c) {
        if (c <= skip || v.child_count(c) == 0) return;
        const uint32_t t = S.of(v.sym(c));
        if (!(t & kScopeActs)) return;
        for (Id p = v.parent(c); p != n; p = v.parent(p))
          if (!v.named(p)) {
            skip = v.subtree_end(p);
            return;
          }
        if (!v.named(c) || act(n, c, t, bound, released)) skip = v.subtree_end(c);
      });
      return;
    }
    for (Id c = n + 1; c <= end; ++c) {
      if (v.child_count(c) == 0) continue;  // a leaf binds nothing
      if (!v.named(c)) {
        c = v.subtree_end(c);
        continue;
      }
      const uint32_t t = S.of(v.sym(c));
      if ((t & kScopeActs) && act(n, c, t, bound, released)) c = v.subtree_end(c);
    }
  }

  Names bound_names(Id fn) {
    Names bound, released;
    Id params = v.field(fn, C.f.parameters);
    if (params != kNone) idents_under(params, bound);
    Id body = v.field(fn, C.f.body);
    scope(body == kNone ? fn : body, bound, released);
    bound.erase_all(released);
    return bound;
  }

  // A function's bound names are made when first asked for.
  bool shadowed(std::string_view name) {
    return syntax::shadowed_name(
        name, stack,
        [&]() -> const Names& {
          if (!module_names) module_names.emplace(bound_names(v.root()));
          return *module_names;
        },
        [&](Open& o) -> const Names& {
          if (o.set == kUnasked) {
            sets.push_back(bound_names(o.fn));
            o.set = static_cast<uint32_t>(sets.size() - 1);
          }
          return sets[o.set];
        });
  }

  void record(Id n, const char* kind) {
    // Valid UTF-8 (nearly every name) is its own decoded text: tested as it stands.
    std::string_view b = v.bytes(n);
    if (text::is_valid_utf8(b)) {
      if (!shadowed(b)) out.push_back(syntax::mention_site(v, b, kind, n));
      return;
    }
    std::string name = text::decode_utf8_replace(b);
    if (shadowed(name)) return;
    out.push_back(syntax::mention_site(v, name, kind, n));
  }

  // A leaf none of whose kinds `acts` does nothing when walked: it is not
  // entered, unless entering it could pass the depth limit.
  bool idle_leaf(Id n, uint32_t kinds_of_n, uint32_t acts) const {
    return v.child_count(n) == 0 && !(kinds_of_n & acts) && g.depth() < g.limit();
  }

  // A bare name n in a value position, recorded unless its parent makes it
  // a callee, an attribute's part, a keyword or a parameter.
  void name(Id n, Id parent) {
    if (parent != kNone) {
      uint32_t pt = S.of(v.sym(parent));
      if (pt & kAttribute) return;
      if ((pt & kCall) && v.field(parent, C.f.function) == n) return;
      if ((pt & kKeywordArgument) && v.field(parent, C.f.name) == n) return;
      if (pt & kParamParent) return;
    }
    record(n, "name");
  }

  // ---- the walk ----
  void enter(Id k, bool store) {
    const uint32_t t = kinds(k);
    if (v.child_count(k) == 0 && g.depth() < g.limit()) {
      // A name leaf (most of the leaves entered) is dealt with here, as its
      // visit would, without one.
      if (t == kIdentifier) {
        if (!store) {
          DepthGuard::Enter e(g);
          name(k, v.parent(k));
        }
        return;
      }
      if (!(t & (kIdentifier | kAttribute))) return;
    }
    visit(k, store, t);
  }
  void visit(Id n, bool store) { visit(n, store, S.of(v.sym(n))); }
  // n of kinds t.
  void visit(Id n, bool store, uint32_t t) {
    DepthGuard::Enter e(g);
    if (t & kImportStmt) return;
    if (t & kFnOrClass) {
      Id body = v.field(n, C.f.body);
      if (body == kNone) return;
      bool fn = t & kFunctionDefinition;
      if (fn) stack.push_back({n, kUnasked});
      visit(body, false);
      if (fn) {
        if (stack.back().set != kUnasked && stack.back().set + 1 == sets.size()) sets.pop_back();
        stack.pop_back();
      }
      return;
    }
    if (t & kDecorated) {
      v.each_named_child(n, [&](Id k) { enter(k, store); });
      return;
    }
    if (!store && (t & kAttribute)) {
      const Id parent = v.parent(n);
      uint32_t pt = kinds(parent);
      bool inner = (pt & kAttribute) || ((pt & kCall) && v.field(parent, C.f.function) == n);
      if (!inner) record(n, "attribute");
      v.each_named_child(n, [&](Id k) { enter(k, store); });
      return;
    }
    if (!store && (t & kIdentifier)) {
      name(n, v.parent(n));
      return;
    }
    if (t & kAssignOrFor) {
      Id left = v.field(n, C.f.left);
      v.each_named_child(n, [&](Id k) { enter(k, k == left); });
      return;
    }
    if (store && (t & kStorePattern)) return;
    bool keep = store && !(t & kStoreReset);
    v.each_named_child(n, [&](Id k) { enter(k, keep); });
  }
};

}  // namespace

namespace syntax {

std::vector<uint8_t> python_scope_kinds(const TSLanguage* l) { return py_syms(l).binder_bits; }

}  // namespace syntax

void mention_sites(const SyntaxView& view, std::string_view lang, std::vector<MentionSite>& out) {
  out.clear();
  if (view.root() == kNone) return;
  auto T = syntax::current();
  const syntax::Lang& C = T->lang(view.language());
  if (lang != "python") {
    const syntax::LangRows& R = T->rows(C.lang, lang);
    if (R.mention) out = syntax::find_mentions_generic(view, lang, C, R, *R.mention);
    return;
  }
  PyMentions m{view, C, py_syms(view.language()), {}, DepthGuard(), {}, {}, {}, {}};
  m.indexed = view.covers(m.S.binder_bits, false);
  m.out.swap(out);
  m.visit(view.root(), false);
  out.swap(m.out);
}

std::vector<MentionSite> mention_sites(const SyntaxView& view, std::string_view lang) {
  std::vector<MentionSite> out;
  mention_sites(view, lang, out);
  return out;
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
