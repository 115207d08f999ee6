// Name mentions for the languages other than Python, every node type and
// field taken from the language's MENTION_CONFIG row.
#include <array>
#include <cstring>
#include <memory>
#include <deque>
#include <unordered_map>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/internal.h"
#include "cartograph2/syntax/mentions.h"
#include "cartograph2/syntax/view_set.h"
#include "common/depth_guard.h"
#include "common/errors.h"

namespace sorvo::cartograph2::syntax {

namespace {

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// str.islower() of the text's first character.
bool first_is_lower(std::string_view t) {
  if (t.empty()) return false;
  unsigned char c = static_cast<unsigned char>(t[0]);
  if (c < 0x80) return c >= 'a' && c <= 'z';
  size_t i = 0;
  char32_t cp = text::next_cp(t, i);
  std::string one;
  text::append_utf8(one, cp);
  return text::lower(one) == one && text::upper(one) != one;
}

using Id = SyntaxView::Id;
constexpr Id kNone = SyntaxView::kNone;
// Names are views: into the source for valid UTF-8 (nearly every name), else
// into the walk's own decoded copies. A scope's names are a flat set of them.
using Names = ViewSet;

// What the walk asks of a node's type name (mostly of a read leaf's parent),
// one byte per symbol of the grammar: bits instead of string comparisons.
enum SymKind : uint8_t {
  kPreproc = 1 << 0,       // preproc*
  kNamedAlias = 1 << 1,    // *alias*, type_item, mod_item: skip their name
  kMacroCall = 1 << 2,     // macro_invocation
  kEnumVariant = 1 << 3,   // enum_variant: skip its name
  kJsx = 1 << 4,           // jsx*
  kScopedName = 1 << 5,    // scoped_identifier, qualified_name
  kDeclaration = 1 << 6,   // declaration
  kFnDeclarator = 1 << 7,  // function_declarator
};

uint8_t kinds_of_type(const char* t) {
  uint8_t k = 0;
  if (starts_with(t, "preproc")) k |= kPreproc;
  if (std::strstr(t, "alias") || !std::strcmp(t, "type_item") || !std::strcmp(t, "mod_item")) k |= kNamedAlias;
  if (!std::strcmp(t, "macro_invocation")) k |= kMacroCall;
  if (!std::strcmp(t, "enum_variant")) k |= kEnumVariant;
  if (starts_with(t, "jsx")) k |= kJsx;
  if (!std::strcmp(t, "scoped_identifier") || !std::strcmp(t, "qualified_name")) k |= kScopedName;
  if (!std::strcmp(t, "declaration")) k |= kDeclaration;
  if (!std::strcmp(t, "function_declarator")) k |= kFnDeclarator;
  return k;
}

// The table of one grammar.
struct SymKinds {
  explicit SymKinds(const TSLanguage* l) : of(l ? ts_language_symbol_count(l) : 0) {
    for (uint32_t s = 0; s < of.size(); ++s) {
      const char* t = ts_language_symbol_name(l, static_cast<TSSymbol>(s));
      if (t) of[s] = kinds_of_type(t);
    }
  }
  std::vector<uint8_t> of;
};

struct Generic {
  const SyntaxView& v;
  const Lang& C;
  const CompiledMention& row;
  const SymSet& ctor;
  bool c_like;
  std::vector<MentionSite> out;
  DepthGuard g;
  std::vector<Id> stack;
  std::unordered_map<Id, Names> cache;
  const std::vector<uint8_t>& kinds;
  std::deque<std::string> decoded;
  // Per symbol, what the walks do with a node (kUnknown: not yet asked).
  std::vector<uint16_t>& acts;
  // The scope bound_names answered last (the cache's nodes stay put).
  Id last_fn = kNone;
  const Names* last_names = nullptr;
  // Whether scope() may read the view's kind index: it lists every node
  // that binds, and no anonymous node has a subtree to skip.
  bool indexed = false;

  uint8_t kind_of(Id p) const {
    TSSymbol s = v.sym(p);
    return s < kinds.size() ? kinds[s] : kinds_of_type(v.type(p));
  }

  // What visit() tests of a node's symbol, one bit each, in its order; the
  // top bits hold scope_walk's step.
  enum : uint16_t {
    kSkip = 1 << 0, kProto = 1 << 1, kFn = 1 << 2, kKlass = 1 << 3, kMember = 1 << 4, kLeaf = 1 << 5,
    kShorthand = 1 << 6, kAssign = 1 << 7, kDeclarator = 1 << 8, kFor = 1 << 9, kStorePattern = 1 << 10,
    kStoreReset = 1 << 11, kScopeShift = 12, kUnknown = 0xffff,
  };
  enum Scope : uint16_t { kDescend, kBindStmt, kBindName, kBindAssign, kBindDeclarator, kBindCatch, kBindFor };

  uint16_t classify(Id n) const {
    TSSymbol s = v.sym(n);
    uint16_t a = 0;
    if (row.imports.has(s) || row.skip_subtree.has(s)) a |= kSkip;
    if (c_like && (kind_of(n) & kDeclaration)) a |= kProto;
    if (row.fn.has(s)) a |= kFn;
    if (row.klass.has(s)) a |= kKlass;
    if (row.member.has(s)) a |= kMember;
    if (row.read_leaf.has(s)) a |= kLeaf;
    if (row.has_shorthand && row.shorthand_read.has(s)) a |= kShorthand;
    if (row.assign.has(s)) a |= kAssign;
    if (row.has_declarator && row.declarator.has(s)) a |= kDeclarator;
    if (row.for_types.has(s) && row.has_for_target) a |= kFor;
    if (row.store_patterns.has(s)) a |= kStorePattern;
    if (row.store_reset.has(s)) a |= kStoreReset;
    return static_cast<uint16_t>(a | (scope_step(row, s) << kScopeShift));
  }

  static bool listed(const std::vector<uint8_t>& has, TSSymbol s) { return s < has.size() && has[s]; }
  // What scope_walk does at a node of symbol s.
  static Scope scope_step(const CompiledMention& row, TSSymbol s) {
    return listed(row.bind_stmt_has, s)                   ? kBindStmt
           : row.fn.has(s) || row.klass.has(s)            ? kBindName
           : row.assign.has(s)                            ? kBindAssign
           : row.has_declarator && row.declarator.has(s)  ? kBindDeclarator
           : listed(row.catch_has, s)                     ? kBindCatch
           : row.for_types.has(s) && row.has_for_target   ? kBindFor
                                                          : kDescend;
  }

  uint16_t act(Id n) {
    TSSymbol s = v.sym(n);
    if (s >= acts.size()) return classify(n);
    uint16_t& a = acts[s];
    if (a == kUnknown) a = classify(n);
    return a;
  }

  std::string_view name_of(Id n) {
    std::string_view b = v.bytes(n);
    if (text::is_valid_utf8(b)) return b;
    return decoded.emplace_back(text::decode_utf8_replace(b));
  }


  // ---- bound names of one scope ----
  void leaves_under(Id n, Names& into) {
    if (n == kNone) return;
    DepthGuard::Enter e(g);
    if (row.bind_leaf.has(v.sym(n))) {
      into.insert(name_of(n));
      return;
    }
    v.each_named_child(n, [&](Id k) { leaves_under(k, into); });
  }

  // Whether a walk may skip entering leaf n, which does nothing there: only
  // where entering it could not pass the depth limit.
  bool idle_leaf(Id n) const { return v.child_count(n) == 0 && g.depth() < g.limit(); }

  // The names node c binds in its scope; false when the walk does not go
  // below c (a named definition binds its name only).
  bool bind(Id c, Names& bound) {
    TSSymbol s = v.sym(c);
    switch (act(c) >> kScopeShift) {
      case kBindStmt:
        leaves_under(v.field(c, row.bind_stmt_field[s]), bound);
        return true;
      case kBindName:
        if (Id name = v.field(c, C.f.name); name != kNone) bound.insert(name_of(name));
        return false;
      case kBindAssign:
        leaves_under(v.field(c, row.assign_target), bound);
        return true;
      case kBindDeclarator:
        leaves_under(v.field(c, row.declarator_target), bound);
        return true;
      case kBindCatch:
        leaves_under(v.field(c, row.catch_field[s]), bound);
        return true;
      case kBindFor:
        leaves_under(v.field(c, row.for_target), bound);
        return true;
      default:
        return true;
    }
  }

  void scope_walk(Id n, Names& bound) {
    DepthGuard::Enter e(g);
    v.each_named_child(n, [&](Id c) {
      // No field and no child: a leaf binds nothing.
      if (idle_leaf(c)) return;
      if (bind(c, bound)) scope_walk(c, bound);
    });
  }

  // scope_walk(n, bound) as one pass over n's subtree in the table, which
  // skips the subtrees the walk does not enter (below an anonymous node or a
  // named definition). Taken only where the recursive walk could not pass
  // the depth limit, so both end alike.
  void scope(Id n, Names& bound) {
    if (g.depth() + static_cast<int64_t>(v.max_depth()) + 2 > g.limit()) return scope_walk(n, bound);
    const Id end = v.subtree_end(n);
    if (indexed) {
      // Only the nodes that bind act; a definition's subtree is skipped.
      Id skip = n;
      v.each_indexed(n + 1, end, [&](Id c) {
        if (c <= skip || v.child_count(c) == 0) return;
        if (!bind(c, bound)) skip = v.subtree_end(c);
      });
      return;
    }
    for (Id c = n + 1; c <= end; ++c) {
      if (v.child_count(c) == 0) continue;  // a leaf binds nothing
      if (!v.named(c) || !bind(c, bound)) c = v.subtree_end(c);
    }
  }

  const Names& bound_names(Id fn) {
    // Mentions come in runs from one scope: the last answer is kept.
    if (fn == last_fn && last_names) return *last_names;
    auto it = cache.find(fn);
    if (it != cache.end()) {
      last_fn = fn;
      return *(last_names = &it->second);
    }
    Names bound;
    v.each_child(fn, [&](Id k) {
      if (row.param_containers.has(v.sym(k))) leaves_under(k, bound);
    });
    for (TSFieldId f : row.param_fields) leaves_under(v.field(fn, f), bound);
    Id body = v.field(fn, C.f.body);
    scope(body == kNone ? fn : body, bound);
    last_fn = fn;
    return *(last_names = &cache.emplace(fn, std::move(bound)).first->second);
  }

  bool shadowed(std::string_view name) {
    return shadowed_name(
        name, stack, [&]() -> const Names& { return bound_names(v.root()); },
        [&](Id fn) -> const Names& { return bound_names(fn); });
  }

  void record(std::string name, const char* kind, Id n) {
    if (shadowed(name)) return;
    out.push_back(mention_site(v, std::move(name), kind, n));
  }
  // record(v.text(n), ...), the name copied only when it is kept: valid UTF-8
  // (nearly every name) is its own decoded text.
  void record_text(const char* kind, Id n) {
    std::string_view b = v.bytes(n);
    if (!text::is_valid_utf8(b)) return record(text::decode_utf8_replace(b), kind, n);
    if (!shadowed(b)) out.push_back(mention_site(v, b, kind, n));
  }

  // ---- the walk ----
  void walk_target(Id n, Id target) {
    v.each_named_child(n, [&](Id k) { enter(k, k == target); });
  }

  // visit(k, store), unless k is a leaf that records nothing.
  void enter(Id k, bool store) {
    if (idle_leaf(k) && (store || !(act(k) & (kMember | kLeaf | kShorthand)))) return;
    visit(k, store);
  }

  // A C declaration (kProto) that declares a function.
  bool prototype(Id n) {
    Id d = v.field(n, C.f.declarator);
    if (d == kNone) return false;
    if (kind_of(d) & kFnDeclarator) return true;
    bool found = false;
    v.each_named_child(d, [&](Id k) { found = found || (kind_of(k) & kFnDeclarator); });
    return found;
  }

  void function(Id n) {
    Id body = v.field(n, C.f.body);
    stack.push_back(n);
    if (!row.raw->fn_type_nodes.empty()) {
      // Last in, first out: annotations are walked from the last in the source.
      std::vector<Id> pending;
      v.each_named_child(n, [&](Id k) {
        if (k != body) pending.push_back(k);
      });
      while (!pending.empty()) {
        Id e = pending.back();
        pending.pop_back();
        if (row.fn_type_nodes.has(v.sym(e))) {
          visit(e, false);
        } else {
          v.each_named_child(e, [&](Id k) {
            if (k != body) pending.push_back(k);
          });
        }
      }
    }
    if (body != kNone) visit(body, false);
    stack.pop_back();
  }

  void member(Id n) {
    Id parent = v.parent(n);
    Id obj = row.has_member_object ? v.field(n, row.member_object) : kNone;
    bool skip = (parent != kNone && row.member.has(v.sym(parent))) ||
                (parent != kNone && row.call.has(v.sym(parent)) && v.field(parent, row.call_callee) == n) ||
                (obj != kNone && row.receiver_skip.has(v.sym(obj)));
    if (!skip) {
      std::string_view b = v.bytes(n);
      std::string name = text::is_valid_utf8(b) ? text::without_ws(b) : text::without_ws(text::decode_utf8_replace(b));
      if (row.raw->strip) name = row.raw->strip->sub("", name);
      record(std::move(name), "attribute", n);
    }
    if (obj != kNone) visit(obj, false);
  }

  void leaf(Id n) {
    Id p = v.parent(n);
    if (p != kNone) {
      TSSymbol ps = v.sym(p);
      uint8_t pk = kind_of(p);
      if (row.member.has(ps)) return;
      if (row.call.has(ps) && v.field(p, row.call_callee) == n) return;
      if (ctor.has(ps) && (v.field(p, C.f.type) == n || v.field(p, C.f.constructor) == n)) return;
      if (row.param_containers.has(ps)) return;
      if (pk & kPreproc) return;
      if ((pk & kNamedAlias) && v.field(p, C.f.name) == n) return;
      if (pk & kMacroCall) return;
      if ((pk & kEnumVariant) && v.field(p, C.f.name) == n) return;
      if ((pk & kJsx) && first_is_lower(v.text(n))) return;
      if (C.namespace_decl.has(ps)) return;
      Id gp = v.parent(p);
      if (gp != kNone && C.namespace_decl.has(v.sym(gp)) && (pk & kScopedName)) return;
    }
    record_text("name", n);
  }

  void visit(Id n, bool store) {
    DepthGuard::Enter e(g);
    const uint16_t a = act(n);
    // Most nodes only pass the walk on to their named children: one test.
    constexpr uint16_t kActs = kSkip | kProto | kFn | kKlass | kMember | kLeaf | kShorthand | kAssign | kDeclarator |
                               kFor | kStorePattern;
    if (!(a & kActs)) {
      const bool keep = store && !(a & kStoreReset);
      v.each_named_child(n, [&](Id k) { enter(k, keep); });
      return;
    }
    act_on(n, store, a);
  }
  // visit(n, store) for a node of actions a; kept out of line, so that the
  // many plain visits keep a small frame.
  __attribute__((noinline)) void act_on(Id n, bool store, uint16_t a) {
    if (a & kSkip) return;
    if ((a & kProto) && prototype(n)) return;
    if (a & kFn) return function(n);
    if (a & kKlass) {
      Id body = v.field(n, row.klass_body);
      if (body != kNone) visit(body, false);
      return;
    }
    if (!store && (a & kMember)) return member(n);
    if (!store && (a & kLeaf)) return leaf(n);
    if (!store && (a & kShorthand)) return record_text("name", n);
    if (a & kAssign) return walk_target(n, v.field(n, row.assign_target));
    if (a & kDeclarator) return walk_target(n, v.field(n, row.declarator_target));
    if (a & kFor) return walk_target(n, v.field(n, row.for_target));
    if (store && (a & kStorePattern)) return;
    bool keep = store && !(a & kStoreReset);
    v.each_named_child(n, [&](Id k) { enter(k, keep); });
  }
};

// The per-symbol actions hang only on the grammar and the language's rows,
// so a thread keeps them across files for the few rows it met last. Each
// entry holds the tables it was made from, whose rows then cannot move.
// Per symbol, whether scope_walk binds at its nodes.
std::vector<uint8_t> binder_kinds(const TSLanguage* l, const CompiledMention& row) {
  std::vector<uint8_t> out(l ? ts_language_symbol_count(l) : 0, 0);
  for (size_t s = 0; s < out.size(); ++s) out[s] = Generic::scope_step(row, static_cast<TSSymbol>(s)) != Generic::kDescend;
  return out;
}

struct ActsEntry {
  std::vector<uint16_t>& acts;
  const std::vector<uint8_t>& binders;
};

ActsEntry acts_memo(const TSLanguage* l, const CompiledMention& row, const LangRows& R, bool c_like) {
  struct Entry {
    std::shared_ptr<const Tables> tables;
    const CompiledMention* row = nullptr;
    const LangRows* rows = nullptr;
    bool c_like = false;
    std::vector<uint16_t> acts;
    std::vector<uint8_t> binders;
  };
  thread_local std::array<Entry, 4> memo;
  thread_local size_t next = 0;
  std::shared_ptr<const Tables> tables = current();
  for (Entry& e : memo)
    if (e.row == &row && e.rows == &R && e.c_like == c_like && e.tables == tables) return {e.acts, e.binders};
  Entry& e = memo[next];
  next = (next + 1) % memo.size();
  e.tables = std::move(tables);
  e.row = &row;
  e.rows = &R;
  e.c_like = c_like;
  e.acts.assign(l ? ts_language_symbol_count(l) : 0, Generic::kUnknown);
  e.binders = binder_kinds(l, row);
  return {e.acts, e.binders};
}

}  // namespace


std::vector<MentionSite> find_mentions_generic(const SyntaxView& v, std::string_view lang, const Lang& C, const LangRows& R,
                            const CompiledMention& row) {
  if (!row.raw->missing.empty()) throw KeyError(row.raw->missing);
  const bool c_like = lang == "c" || lang == "cpp";
  ActsEntry memo = acts_memo(v.language(), row, R, c_like);
  Generic m{v, C, row, R.ctor_types, c_like, {}, DepthGuard(), {}, {}, per_grammar<SymKinds>(v.language()).of, {},
            memo.acts};
  m.indexed = !v.anonymous_parents() && v.covers(memo.binders, false);
  m.visit(v.root(), false);
  return std::move(m.out);
}

}  // namespace sorvo::cartograph2::syntax

namespace sorvo::cartograph2 {

std::vector<uint8_t> mention_scope_kinds(const SyntaxView& view, std::string_view lang) {
  if (view.root() == SyntaxView::kNone) return {};
  if (lang == "python") return syntax::python_scope_kinds(view.language());
  auto T = syntax::current();
  const syntax::Lang& C = T->lang(view.language());
  const syntax::LangRows& R = T->rows(C.lang, lang);
  if (!R.mention || !R.mention->raw->missing.empty()) return {};
  return syntax::binder_kinds(view.language(), *R.mention);
}

}  // namespace sorvo::cartograph2
