// Call sites: every call node, plus Ruby's bare `super` and C++ default and
// direct constructions, which call something without a call node.
#include <cstring>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/internal.h"
#include "cartograph2/syntax/site_scan.h"
#include "common/depth_guard.h"
#include "common/grammar.h"

namespace sorvo::cartograph2 {

using syntax::Lang;
using syntax::LangRows;
using Id = SyntaxView::Id;
// Lists the places where source code calls something, each with a dotted callee path and, where
// there are any, its arguments as capped text. A scan hands the walk only nodes of wanted types;
// the walk gathers the name leaves of the callee, joins them with dots and renders the arguments.
// Tests on node types go through a bit table built per grammar instead of comparing strings. The
// scan holds the language tables, because the walk keeps references into them. The entry points
// that take a TSNode build their own view and share the same helpers.
constexpr Id kNone = SyntaxView::kNone;

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

bool is_subscript(const char* t) {
  return !std::strcmp(t, "subscript_expression") || !std::strcmp(t, "subscript") || !std::strcmp(t, "index_expression");
}

bool is_name_leaf(const char* t) {
  // Takes in field_identifier, type_identifier and the like, so the list below needs only names
  // without that word.
  if (std::strstr(t, "identifier")) return true;
  static constexpr const char* kNames[] = {"name",     "this",     "self",          "super",         "base",
                                           "constant", "instance_variable", "class_variable", "global_variable"};
  for (const char* n : kNames)
    if (!std::strcmp(t, n)) return true;
  return false;
}

// What the call walks ask of a node's type name, per symbol of one grammar.
class CalleeSyms {
 public:
  // One node type may set several bits: "identifier" sets both kNameLeaf and kIdentifier. All
  // eight bits are in use, so a ninth flag needs a wider type here, in bits_ and in the kinds
  // parameters.
  enum : uint8_t {
    kSubscript = 1 << 0, kNameLeaf = 1 << 1, kIdentifier = 1 << 2, kTypeIdentifier = 1 << 3, kInitDeclarator = 1 << 4,
    kCtorArgs = 1 << 5, kAssignment = 1 << 6, kCall = 1 << 7,
  };
  explicit CalleeSyms(const TSLanguage* l) : bits_(ts_language_symbol_count(l), 0) {
    for (uint32_t s = 0; s < bits_.size(); ++s) {
      const char* t = ts_language_symbol_name(l, static_cast<TSSymbol>(s));
      // A symbol without a name keeps its zero bits and answers no to every test.
      if (!t) continue;
      bits_[s] = uint8_t((is_subscript(t) ? kSubscript : 0) | (is_name_leaf(t) ? kNameLeaf : 0) |
                         (!std::strcmp(t, "identifier") ? kIdentifier : 0) |
                         (!std::strcmp(t, "type_identifier") ? kTypeIdentifier : 0) |
                         (!std::strcmp(t, "init_declarator") ? kInitDeclarator : 0) |
                         (!std::strcmp(t, "argument_list") || !std::strcmp(t, "initializer_list") ? kCtorArgs : 0) |
                         (!std::strcmp(t, "assignment") ? kAssignment : 0) | (!std::strcmp(t, "call") ? kCall : 0));
    }
  }
  bool subscript(TSSymbol s) const { return has(s, kSubscript); }
  bool name_leaf(TSSymbol s) const { return has(s, kNameLeaf); }
  // Whether node i of `v` is of one of `kinds` (false for kNone).
  bool is(const SyntaxView& v, SyntaxView::Id i, uint8_t kinds) const {
    return i != SyntaxView::kNone && has(v.sym(i), kinds);
  }

 private:
  // Error nodes carry a symbol number far past the table; the range check makes them answer no
  // instead of reading out of bounds.
  bool has(TSSymbol s, uint8_t kinds) const { return s < bits_.size() && (bits_[s] & kinds); }
  std::vector<uint8_t> bits_;
};

const CalleeSyms& callee_syms(const TSLanguage* l) { return syntax::per_grammar<CalleeSyms>(l); }

// Appends the name leaves under n in source order, leaving out arguments and call bodies, so
// a.b(x) gives a and b. is_start lets the walk enter the call node it begins at even when that
// type is opaque; an opaque node further down is not entered.
void collect(const SyntaxView& v, Id n, bool is_start, const Lang& C, const CalleeSyms& K, std::vector<Id>& leaves,
             std::vector<std::string>* dropped, DepthGuard& g) {
  DepthGuard::Enter e(g);
  TSSymbol s = v.sym(n);
  if (C.argument_container.has(s) || C.call_body_container.has(s)) return;
  if (!is_start && C.callee_opaque.has(s)) {
    // A receiver `super()` names the bases, whose members the resolver looks up.
    Id fn = v.field(n, C.f.function);
    if (K.is(v, fn, CalleeSyms::kIdentifier) && v.bytes(fn) == "super") {
      leaves.push_back(fn);
      return;
    }
    // Only an opaque node met before the first leaf is reported, since it stands where the
    // receiver's name would be. Where calls are opaque, f().g() yields the path g, with the type
    // of f() in dropped.
    if (dropped && leaves.empty()) dropped->emplace_back(v.type(n));
    return;
  }
  if (K.subscript(s)) {
    // Only the indexed object is followed, so names inside the index stay out of the path:
    // items[i].run gives items and run. The object sits in one of two fields, depending on the
    // grammar.
    Id recv = v.field(n, C.f.object);
    if (recv == kNone) recv = v.field(n, C.f.argument);
    if (recv != kNone) collect(v, recv, false, C, K, leaves, dropped, g);
    return;
  }
  if (v.child_count(n) == 0) {
    if (K.name_leaf(s)) leaves.push_back(n);
    return;
  }
  v.each_child(n, [&](Id k) { collect(v, k, false, C, K, leaves, dropped, g); });
}

// collect(v, n, is_start, ...) as one pass over n's subtree in the table,
// which skips the subtrees the recursive walk does not enter (leaves come in
// the same pre-order); for a caller that knows the walk cannot pass the depth
// limit, so both end alike.
void collect_flat(const SyntaxView& v, Id n, bool is_start, const Lang& C, const CalleeSyms& K, std::vector<Id>& leaves,
                  std::vector<std::string>* dropped) {
  // subtree_end is the last node of the subtree, not one past it, hence the <= below. Setting c to
  // the end of a skipped subtree lets ++c land on the first node after it.
  const Id end = v.subtree_end(n);
  for (Id c = n; c <= end; ++c) {
    const TSSymbol s = v.sym(c);
    if (C.argument_container.has(s) || C.call_body_container.has(s)) {
      c = v.subtree_end(c);
      continue;
    }
    if (C.callee_opaque.has(s) && !(is_start && c == n)) {
      Id fn = v.field(c, C.f.function);
      if (K.is(v, fn, CalleeSyms::kIdentifier) && v.bytes(fn) == "super") leaves.push_back(fn);
      else if (dropped && leaves.empty()) dropped->emplace_back(v.type(c));
      c = v.subtree_end(c);
      continue;
    }
    if (K.subscript(s)) {
      Id recv = v.field(c, C.f.object);
      if (recv == kNone) recv = v.field(c, C.f.argument);
      // Recurses once per nested subscript, which the tree's depth bounds, so the caller's depth
      // check covers this too. The receiver is passed with is_start false and may itself be
      // opaque.
      if (recv != kNone) collect_flat(v, recv, false, C, K, leaves, dropped);
      c = v.subtree_end(c);
      continue;
    }
    if (v.child_count(c) == 0 && K.name_leaf(s)) leaves.push_back(c);
  }
}

// Cuts s[at:] to `cap` code points, the last of them an ellipsis, when it
// holds more.
void cut_from(std::string& s, size_t at, size_t cap) {
  std::string_view piece = std::string_view(s).substr(at);
  // A text never has more code points than bytes, so a piece short in bytes passes without being
  // counted.
  if (piece.size() <= cap || text::cp_count(piece) <= cap) return;
  // With cap 60 and 75 code points, the first 59 stay and the ellipsis makes 60. cap must be at
  // least 1, since cap - 1 is unsigned.
  s.resize(at + text::cp_prefix(piece, cap - 1).size());
  s += kEllipsis;
}

// Holds references to the view and the tables, which must outlive it. Records are added to out in
// the order of the visits.
struct CallWalk {
  const SyntaxView& v;
  const Lang& C;
  const LangRows& R;
  const CalleeSyms& K;
  bool ruby, cpp;
  std::vector<CallSite> out;
  // Kept between calls for their capacity.
  std::vector<Id> leaves;
  // Types of the opaque receivers left out of the current path; the call site keeps only whether
  // there were any.
  std::vector<std::string> dropped;
  std::string path, args;

  // Records a site that has no call node: its argument text is unset and its receiver is not
  // marked as dropped.
  void record(Id at, std::string_view callee) { out.push_back({Value(callee), v.start_byte(at), v.line(at), false, {}}); }

  void call(Id n) {
    Id parent = v.parent(n);
    // In Ruby, obj.name = 1 has the call obj.name on the left of an assignment but invokes the
    // method name=, so the path becomes obj.name= further down.
    bool setter = ruby && K.is(v, parent, CalleeSyms::kAssignment) && v.field(parent, C.f.left) == n;
    leaves.clear();
    dropped.clear();
    // The guarded walk counts from the root, so it passes the limit only in
    // a tree deeper than the limit leaves room for.
    if (static_cast<int64_t>(v.max_depth()) + 2 <= host_recursion_limit()) {
      collect_flat(v, n, true, C, K, leaves, &dropped);
    } else {
      DepthGuard g = syntax::depth_guard_at(v, n);
      collect(v, n, true, C, K, leaves, &dropped, g);
    }
    // A callee made only of opaque nodes has no name to record, like the outer call of f()() where
    // calls are opaque.
    if (leaves.empty()) return;
    path.clear();
    for (size_t i = 0; i < leaves.size(); ++i) {
      if (i) path += '.';
      std::string_view b = v.bytes(leaves[i]);
      // Invalid bytes are decoded with replacement characters, so the path stays valid UTF-8 and
      // the call is still recorded.
      if (text::is_valid_utf8(b)) path += b;
      else path += text::decode_utf8_replace(b);
    }
    if (setter) path += '=';
    std::optional<Value> text;
    if (syntax::call_args_text(v, n, C, args)) text.emplace(std::string_view(args));
    out.push_back({Value(std::string_view(path)), v.start_byte(n), v.line(n), !dropped.empty(), std::move(text)});
  }

  void visit(Id n) {
    TSSymbol s = v.sym(n);
    if (R.call_type.has(s) || R.ctor_types.has(s)) {
      call(n);
    } else if (ruby && C.super_node.has(s)) {
      Id parent = v.parent(n);
      // As the method of a call node, super is already covered by that call's own record; a second
      // one here would list it twice.
      if (!(K.is(v, parent, CalleeSyms::kCall) && v.field(parent, C.f.method) == n)) record(n, "super");
    } else if (cpp && C.declaration_node.has(s)) {
      Id type = v.field(n, C.f.type);
      Id decl = v.field(n, C.f.declarator);
      // `Foo x;` records Foo. A built-in type such as int or a qualified name is another node type
      // and adds nothing.
      if (K.is(v, type, CalleeSyms::kTypeIdentifier)) {
        if (K.is(v, decl, CalleeSyms::kIdentifier)) {
          record(n, v.text(type));
        } else if (K.is(v, decl, CalleeSyms::kInitDeclarator)) {
          // `Foo x(1);` and `Foo x{1};` carry an argument or initializer list as the value and are
          // recorded; `Foo x = y;` is not.
          if (K.is(v, v.field(decl, C.f.value), CalleeSyms::kCtorArgs)) record(n, v.text(type));
        }
      }
    }
  }
};

}  // namespace

namespace syntax {

// Fills joined with the arguments separated by ", " and returns whether any text came out. The
// buffer is cleared first, so one string can serve many calls.
bool call_args_text(const SyntaxView& v, Id call, const Lang& C, std::string& joined) {
  joined.clear();
  Id box = v.field(call, C.f.arguments);
  if (box == kNone)
    for (Id k = v.first_child(call); k != kNone; k = v.next_sibling(k))
      if (C.argument_container.has(v.sym(k))) {
        box = k;
        break;
      }
  if (box == kNone) return false;
  bool first = true;
  v.each_named_child(box, [&](Id arg) {
    if (C.comment.has(v.sym(arg))) return;
    if (!first) joined += ", ";
    first = false;
    // Each argument is normalised straight into the joined text and cut there.
    const size_t at = joined.size();
    append_collapsed_for_cap(joined, v.bytes(arg), ARG_MAX_CHARS);
    cut_from(joined, at, ARG_MAX_CHARS);
  });
  // The second cap covers the separators too. Three arguments of 100 characters are first cut to
  // 60 each, 184 in all; then the first, ", ", 57 characters of the second and an ellipsis remain,
  // which is 120.
  cut_from(joined, 0, ARGS_MAX_CHARS);
  return !joined.empty();
}

}  // namespace syntax

namespace syntax {

std::unique_ptr<SiteScan> call_scan(const SyntaxView& view, std::string_view lang, std::vector<CallSite>& out) {
  if (view.root() == kNone) return nullptr;
  auto T = current();
  const Lang& C = T->lang(view.language());
  const LangRows& R = T->rows(C.lang, lang);
  // Without call or constructor types there is no scan at all, so the extra Ruby and C++ cases do
  // not run either.
  if (!R.has_call_type && !R.ctor_listed) return nullptr;
  auto scan = std::make_unique<WalkScan<CallWalk, CallSite>>(
      CallWalk{view, C, R, callee_syms(view.language()), lang == "ruby", lang == "cpp", {}, {}, {}}, out);
  // Only these nodes make a call site.
  scan->wanted = R.call_type;
  scan->wanted.add(R.ctor_types);
  // These additions mirror the branches of CallWalk::visit. A node type handled there but missing
  // here would not be asked for.
  if (scan->walk.ruby) scan->wanted.add(C.super_node);
  if (scan->walk.cpp) scan->wanted.add(C.declaration_node);
  // C and R refer into these tables, so the scan takes over T to keep them alive; T must not be
  // used afterwards.
  scan->tables = std::move(T);
  return scan;
}

}  // namespace syntax

std::vector<CallSite> call_sites(const SyntaxView& view, std::string_view lang) {
  return syntax::scan_alone<CallSite>(view, [&](std::vector<CallSite>& out) { return syntax::call_scan(view, lang, out); });
}

Array find_calls(const SyntaxView& view, std::string_view lang) {
  Array out;
  for (CallSite& c : call_sites(view, lang)) {
    Object rec;
    rec.push("callee_path", std::move(c.callee_path));
    rec.push("start_byte", c.start_byte);
    rec.push("line", c.line);
    if (c.recv_dropped) rec.push("_recv_dropped", true);
    // Both optional keys are left out when they have nothing to say: readers must take a missing
    // _recv_dropped as false and missing args as no argument text.
    if (c.args) rec.push("args", std::move(*c.args));
    out.emplace_back(std::move(rec));
  }
  return out;
}

Array find_calls(TSNode root, std::string_view source, std::string_view lang) {
  if (ts_node_is_null(root)) return {};
  auto T = syntax::current();
  const std::string key(lang);
  auto ctor = T->raw().constructor_call_node_types.find(key);
  // Returns before a view is built when the language has no call types; an empty constructor entry
  // counts as none.
  if (!T->raw().call_node_types.count(key) && (ctor == T->raw().constructor_call_node_types.end() || ctor->second.empty()))
    return {};
  return find_calls(SyntaxView(root, source), lang);
}

// root becomes is_start: true enters node even if its type is opaque, false treats it like a
// nested one.
std::vector<TSNode> collect_identifier_nodes(TSNode node, bool root, std::vector<std::string>* dropped_out) {
  std::vector<TSNode> out;
  if (ts_node_is_null(node)) return out;
  auto T = syntax::current();
  SyntaxView v(node, {});
  std::vector<Id> leaves;
  // Depth is counted from node here, as the view starts there, whereas CallWalk::call counts from
  // the root of the whole view.
  DepthGuard g;
  collect(v, v.root(), root, T->lang(v.language()), callee_syms(v.language()), leaves, dropped_out, g);
  // The ids index the local view and lose their meaning on return, so they are turned back into
  // tree nodes.
  for (Id i : leaves) out.push_back(v.node(i));
  return out;
}

std::optional<std::string> call_args_text(TSNode call_node, std::string_view source) {
  if (ts_node_is_null(call_node)) return std::nullopt;
  auto T = syntax::current();
  SyntaxView v(call_node, source);
  std::string joined;
  if (!syntax::call_args_text(v, v.root(), T->lang(v.language()), joined)) return std::nullopt;
  return joined;
}

// Tests the two fields but not the type of node itself. `Foo x;` passes; `Foo x(1);` fails,
// because its declarator is an init_declarator.
bool cpp_default_ctor(TSNode node) {
  if (ts_node_is_null(node)) return false;
  auto is = [](TSNode n, const char* t) { return !ts_node_is_null(n) && !std::strcmp(ts_node_type(n), t); };
  return is(grammar::child_by_field(node, "type"), "type_identifier") &&
         is(grammar::child_by_field(node, "declarator"), "identifier");
}

}  // namespace sorvo::cartograph2
