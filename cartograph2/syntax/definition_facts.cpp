/*
 * Reads facts off one tree-sitter definition node by walking its fields and children. The rules
 * are written once as templates over a navigator, and thin public functions run them with TreeNav
 * on a bare TSNode or with ViewNav on ids of a SyntaxView. A TSNode call that is given a view
 * looks the node up there first and falls back to the tree when the view does not hold it. Name,
 * parameter list, storage and return type lookups start with unwrap, so a decorated wrapper and
 * the definition inside it give the same answer; names, defaults and signature then work on the
 * list params_of finds. Binding names differ: infer_from judges the ancestor chain, not the node.
 */
#include "cartograph2/syntax/definition_facts.h"

#include <algorithm>
#include <cstring>
#include <forward_list>

#include "cartograph2/syntax/definition_nav.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "cartograph2/syntax/nodes.h"
#include "common/depth_guard.h"
#include "common/grammar.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

using nodes::for_children;
using defnav::TreeNav;
using defnav::ViewNav;
using Id = SyntaxView::Id;

TSNode field(TSNode n, const char* name) {
  return grammar::child_by_field(n, name);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The view's id of n, or kNone when there is no view or it does not hold n.
Id id_in(const SyntaxView* view, TSNode n) { return view ? view->find(n) : SyntaxView::kNone; }

// The node whose text is the first identifier under `node` (none when there
// is none): the text is read only by a caller that keeps it.
template <class Nav>
typename Nav::N first_identifier(const Nav& nv, typename Nav::N node, DepthGuard& guard) {
  using N = typename Nav::N;
  // Counts this level for as long as the call is on the stack; the search recurses once per tree
  // level, so a very deep tree raises an error instead of overrunning the stack.
  DepthGuard::Enter enter(guard);
  uint32_t kind = nv.kind(node);
  if (nv.has_children(node)) {
    N name = nv.field(node, nv.k.name);
    // A labelled name wins over position, but only when it is an identifier-like leaf; any other
    // name field is left to the child scan below. The text is not tested here, so a caller may get
    // a node with empty text and has to check for it.
    if (!nv.null(name) && !nv.has_children(name) && (nv.kind(name) & defnav::kIdentLike)) return name;
    N decl = nv.field(node, nv.k.declarator);
    // Only parameter declarations go straight to the declarator. This keeps an identifier-like
    // type written before it, as in `Foo x`, from being taken for the bound name.
    if (!nv.null(decl) && (kind & defnav::kParamDecl)) return first_identifier(nv, decl, guard);
    // A varargs parameter writes its type before an unlabelled declarator;
    // the declarator holds the bound name.
    if (kind & defnav::kSpreadParam) {
      N var = nv.none();
      nv.named_children(node, [&](N c) {
        if (!(nv.kind(c) & defnav::kVarDeclarator)) return true;
        var = c;
        return false;
      });
      if (!nv.null(var)) return first_identifier(nv, var, guard);
    }
  } else {
    // A leaf is either the answer itself or a dead end; only nodes with children reach the scan
    // below.
    if (kind & defnav::kIdentLike) return node;
    return nv.none();
  }
  N found = nv.none();
  // Depth-first in child order, so the earliest identifier wins. Returning false from the callback
  // ends the walk at the first hit.
  nv.children(node, [&](N c) {
    N r = first_identifier(nv, c, guard);
    // An empty name (a missing node's) is passed over.
    if (!nv.null(r) && !nv.bytes(r).empty()) {
      found = r;
      return false;
    }
    return true;
  });
  return found;
}

// Starts a fresh depth count for each outer search, and gives the node rather than its text so
// that name_values_in can read the bytes in place.
template <class Nav>
typename Nav::N first_identifier_node(const Nav& nv, typename Nav::N node) {
  DepthGuard guard;
  return first_identifier(nv, node, guard);
}

template <class Nav>
std::optional<std::string> first_identifier_under(const Nav& nv, typename Nav::N node) {
  typename Nav::N n = first_identifier_node(nv, node);
  if (nv.null(n)) return std::nullopt;
  return nv.text(n);
}

// Nodes that may stand between a function expression and the construct that names it. infer_from
// steps over them, so `const f = (function () {})` is still named by its declarator.
bool is_binding_wrapper(std::string_view t) {
  return t == "parenthesized_expression" || t == "as_expression" || t == "satisfies_expression" ||
         t == "await_expression" || t == "expression_list";
}

// The binding rules over the ancestor chain (root first, parent last).
std::optional<std::string> infer_from(std::string_view source, std::span<const TSNode> anc) {
  if (anc.empty()) return std::nullopt;
  // For a chain of program, lexical_declaration, variable_declarator, parenthesized_expression, i
  // starts at 3. One hop over the parentheses makes it 2, and the declarator's name field gives
  // the result.
  size_t i = anc.size() - 1;  // index of the current parent
  int hops = 0;
  // At most three wrappers are passed. A fourth one stays as the parent, matches none of the cases
  // below and gives no name.
  while (hops < 3 && is_binding_wrapper(ts_node_type(anc[i]))) {
    if (i == 0) return std::nullopt;  // the wrapper is the root: no parent above it
    --i;
    ++hops;
  }
  TSNode parent = anc[i];
  std::string_view t = ts_node_type(parent);

  if (t == "variable_declarator" || t == "field_definition" || t == "public_field_definition" || t == "pair" ||
      t == "property_signature") {
    // Grammars label the bound key differently, so the labels are tried in turn. Quotes are taken
    // off, so the key in `"on-load": function () {}` gives on-load; a key that is empty without
    // its quotes moves on to the next label.
    for (const char* name : {"name", "property", "key"}) {
      TSNode c = field(parent, name);
      if (nodes::null(c)) continue;
      std::string s = nodes::text(c, source);
      std::string_view v = text::strip_chars(s, "\"'`");
      if (!v.empty()) return std::string(v);
    }
    return std::nullopt;
  }
  // The substring test takes in assignment node types of several grammars, such as
  // assignment_expression and augmented_assignment, without listing them.
  if (contains(t, "assignment") || t == "short_var_declaration") {
    TSNode left = field(parent, "left");
    if (nodes::null(left)) return std::nullopt;
    std::string s = nodes::text(left, source);
    // A short target on one line is kept whole, so `module.exports.run` stays qualified. A target
    // that is empty, spans lines or is over 60 code points is reduced to its first identifier.
    if (!s.empty() && s.find('\n') == std::string::npos && text::cp_count(s) <= 60) return s;
    return first_identifier_in(left, source);
  }
  if (t == "export_statement") {
    bool has_default = false;
    for_children(parent, [&](TSNode c) {
      if (std::string_view(ts_node_type(c)) == "default") has_default = true;
      // The callback's result means "go on", so the scan ends as soon as the `default` token is
      // seen.
      return !has_default;
    });
    if (has_default) return std::string("default");
    return std::nullopt;
  }
  if (t == "arguments" || t == "argument_list") {
    // Without an entry above the argument list there is no call to take a name from, and i - 1
    // would wrap around.
    if (i == 0) return std::nullopt;
    TSNode call = anc[i - 1];
    TSNode callee = field(call, "function");
    if (nodes::null(callee)) callee = field(call, "callee");
    if (nodes::null(callee)) return std::nullopt;
    std::string s = nodes::text(callee, source);
    std::string_view v = s;
    // The callee text is cut at its first line break, then at its first parenthesis, then to what
    // follows the last dot. `app.get` becomes get and the result is "get callback";
    // `fetch(u).then` is cut to fetch before dots are looked for, giving "fetch callback".
    v = v.substr(0, v.find('\n'));
    v = v.substr(0, v.find('('));
    if (size_t dot = v.rfind('.'); dot != std::string_view::npos) v = v.substr(dot + 1);
    v = text::strip(v);
    if (!v.empty() && text::cp_count(v) <= 40) return std::string(v) + " callback";
    return std::nullopt;
  }
  return std::nullopt;
}

// Whitespace runs collapsed, trimmed, cut to `cap` code points plus `mark`.
template <class Nav>
std::string collapsed_capped(const Nav& nv, typename Nav::N n, size_t cap, size_t keep, std::string_view mark) {
  std::string s = defnav::with_text(nv, n, [](std::string_view t) { return text::collapse_ws(t); });
  // A code point takes at least one byte, so a text of at most cap bytes cannot be over the cap.
  // The byte test comes first and spares most short texts the count.
  if (s.size() > cap && text::cp_count(s) > cap) {
    std::string cut(text::cp_prefix(s, keep));
    cut += mark;
    return cut;
  }
  return s;
}

// The marker text of a decorator-like node.
template <class Nav>
std::string marker_text(const Nav& nv, typename Nav::N n) {
  return defnav::with_text(nv, n, [](std::string_view t) {
    // Stripping comes before the cut, so surrounding whitespace does not use up the limit.
    return std::string(text::cp_prefix(text::strip(t), DECORATOR_MAX_CHARS));
  });
}

template <class Nav>
typename Nav::N unwrap(const Nav& nv, typename Nav::N node) {
  // Takes off one wrapper level only. An absent node comes back unchanged, which is why callers
  // test for null after unwrapping and not before.
  if (!nv.null(node) && (nv.kind(node) & defnav::kDecorated)) {
    auto inner = nv.field(node, nv.k.definition);
    if (!nv.null(inner)) return inner;
  }
  return node;
}

template <class Nav>
std::optional<std::string> name_of(const Nav& nv, typename Nav::N node) {
  node = unwrap(nv, node);
  if (nv.null(node)) return std::nullopt;
  auto name = nv.field(node, nv.k.name);
  if (!nv.null(name)) return nv.text(name);
  // Follows nested declarators inward until one is an identifier. For `int *f(int a)` the chain is
  // pointer_declarator, function_declarator, then the identifier f. Each step goes to a child, so
  // the loop ends.
  for (auto d = nv.field(node, nv.k.declarator); !nv.null(d); d = nv.field(d, nv.k.declarator))
    if (nv.kind(d) & defnav::kIdOrFieldId) return nv.text(d);
  return std::nullopt;
}

template <class Nav>
typename Nav::N params_of(const Nav& nv, typename Nav::N node) {
  using N = typename Nav::N;
  node = unwrap(nv, node);
  if (nv.null(node)) return nv.none();
  N params = nv.field(node, nv.k.parameters);
  if (!nv.null(params)) return params;
  N candidate = nv.none();
  N d = nv.field(node, nv.k.declarator);
  // The first declarator on the way inward that has parameters ends the loop. For `int *f(int a)`
  // the pointer declarator has none, and the function declarator one step further supplies the
  // list. The step limit bounds the walk on oddly nested input.
  for (int steps = 0; !nv.null(d) && nv.null(candidate) && steps < 16; ++steps) {
    candidate = nv.field(d, nv.k.parameters);
    N next = nv.field(d, nv.k.declarator);
    // A nested declarator may be an unlabelled child, so when the field is missing the first
    // declarator-like named child carries the chain on. If there is none, next stays null and the
    // loop ends.
    if (nv.null(next))
      nv.named_children(d, [&](N c) {
        if (!(nv.kind(c) & defnav::kDeclaratorLike)) return true;
        next = c;
        return false;
      });
    d = next;
  }
  return candidate;
}

template <class Nav>
std::optional<std::vector<std::string>> names_in(const Nav& nv, typename Nav::N params) {
  if (nv.null(params)) return std::nullopt;
  std::vector<std::string> names;
  // A child without a usable name adds nothing, so the result can be shorter than the parameter
  // list and its indexes must not be matched to parameter positions.
  nv.named_children(params, [&](typename Nav::N c) {
    auto name = first_identifier_under(nv, c);
    if (name && !name->empty()) names.push_back(std::move(*name));
    return true;
  });
  return names;
}

// names_in(...) as string values, each made straight from the source.
std::optional<sorvo::Array> name_values_in(const ViewNav& nv, Id params) {
  if (params == SyntaxView::kNone) return std::nullopt;
  sorvo::Array names;
  // Nearly every named child is a parameter with a name: one block for the
  // list instead of a growth step at each doubling.
  names.reserve(nv.v.named_child_count(params));
  nv.named_children(params, [&](Id c) {
    Id name = first_identifier_node(nv, c);
    if (name == SyntaxView::kNone) return true;
    std::string_view b = nv.bytes(name);
    if (b.empty()) return true;
    // Valid bytes go into the value directly; only invalid ones need a decoded copy with
    // replacement characters.
    if (text::is_valid_utf8(b)) names.emplace_back(b);
    else names.emplace_back(text::decode_utf8_replace(b));
    return true;
  });
  return names;
}

template <class Nav>
std::optional<sorvo::Object> defaults_in(const Nav& nv, typename Nav::N params, std::string_view language) {
  using N = typename Nav::N;
  auto row = nv.k.defaults.find(language);
  // A language without a row in the table has no known default syntax, so its parameters are not
  // looked at.
  if (row == nv.k.defaults.end() || nv.null(params)) return std::nullopt;
  const std::vector<int32_t>& rules = row->second;
  sorvo::Object out;
  nv.named_children(params, [&](N c) {
    // The rule for a node type is one of two marker values or else a field id. kNoDefault skips
    // the child, kAfterEquals searches by position, and anything else names the field that holds
    // the default.
    int32_t rule = nv.k.default_rule(rules, nv.sym(c));
    if (rule == defnav::Kinds::kNoDefault) return true;
    N value = nv.none();
    if (rule != defnav::Kinds::kAfterEquals) {
      value = nv.field(c, static_cast<TSFieldId>(rule));
    } else {
      bool after_eq = false;
      nv.children(c, [&](N k) {
        // Nothing counts until the equals token has been passed; then the first named child is the
        // default. In `x = 1` the x is skipped, `=` sets the flag and 1 is taken. Unnamed tokens
        // after the sign are passed over.
        if (!after_eq) {
          after_eq = (nv.kind(k) & defnav::kEquals) != 0;
          return true;
        }
        if (!nv.named(k)) return true;
        value = k;
        return false;
      });
    }
    if (nv.null(value)) return true;
    // The name is looked up only once a default is known to exist, so parameters without one cost
    // no identifier search.
    auto key = first_identifier_under(nv, c);
    if (!key || key->empty()) return true;
    // One code point less than the cap is kept because the ellipsis is itself one code point, so a
    // cut default is exactly ARG_MAX_CHARS long.
    out.set(std::move(*key), collapsed_capped(nv, value, ARG_MAX_CHARS, ARG_MAX_CHARS - 1, "\u2026"));
    return true;
  });
  if (out.empty()) return std::nullopt;
  return out;
}

template <class Nav>
std::optional<std::string> signature_in(const Nav& nv, typename Nav::N params) {
  if (nv.null(params)) return std::nullopt;
  // Here the mark comes on top of the cap: a cut signature has 240 code points plus three dots,
  // 243 in all.
  std::string s = collapsed_capped(nv, params, SIGNATURE_MAX_CHARS, SIGNATURE_MAX_CHARS, "...");
  if (s.empty()) return std::nullopt;
  return s;
}

template <class Nav>
bool static_storage(const Nav& nv, typename Nav::N node) {
  node = unwrap(nv, node);
  if (nv.null(node)) return false;
  bool found = false;
  nv.named_children(node, [&](typename Nav::N c) {
    // Overwritten for each child, and the walk stops once it is true, so another storage specifier
    // before `static` does not hide it.
    found = (nv.kind(c) & defnav::kStorage) && nv.bytes(c) == "static";
    return !found;
  });
  return found;
}

template <class Nav>
std::optional<std::string> return_type_of(const Nav& nv, typename Nav::N node) {
  node = unwrap(nv, node);
  if (nv.null(node)) return std::nullopt;
  // The first field that is present decides. If its text is empty after trimming, the result is
  // absent and the later fields are not tried.
  for (TSFieldId f : {nv.k.return_type, nv.k.result, nv.k.type}) {
    auto c = nv.field(node, f);
    if (nv.null(c)) continue;
    std::string s = nv.text(c);
    // The colon can be part of the node's text. For ": string" removing the colon leaves "
    // string", which is why a second strip follows.
    std::string_view v = text::strip(text::lstrip_chars(text::strip(s), ":"));
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

// The string node a container's first statement is, or none.
template <class Nav>
typename Nav::N leading_string_node(const Nav& nv, typename Nav::N container) {
  using N = typename Nav::N;
  if (nv.null(container)) return nv.none();
  // Comments are no statements: a docstring may follow a shebang, an encoding
  // line or a licence header.
  N first = nv.none();
  nv.named_children(container, [&](N c) {
    if (nv.kind(c) & defnav::kComment) return true;
    first = c;
    return false;
  });
  // The container is empty or holds nothing but comments.
  if (nv.null(first)) return nv.none();
  uint32_t kind = nv.kind(first);
  // Only the first statement counts, either as a bare string or as an expression statement around
  // one. A string further down is ordinary code and is not looked for.
  if (kind & defnav::kString) return first;
  if (kind & defnav::kExprStmt) {
    N inner = nv.first_named_child(first);
    if (!nv.null(inner) && (nv.kind(inner) & defnav::kString)) return inner;
  }
  return nv.none();
}

template <class Nav>
std::optional<std::string> leading_string(const Nav& nv, typename Nav::N container) {
  typename Nav::N n = leading_string_node(nv, container);
  if (nv.null(n)) return std::nullopt;
  return nv.text(n);
}

template <class Nav>
std::optional<std::string> doc_of(const Nav& nv, typename Nav::N node, std::string_view language,
                                  typename Nav::N parent) {
  using N = typename Nav::N;
  if (nv.null(node)) return std::nullopt;
  if (language == "python") {
    // The docstring lives in the body of the inner definition, so a decorated node has to be
    // unwrapped first. A missing body passes through as none and gives no doc.
    N inner = unwrap(nv, node);
    N body = nv.null(inner) ? nv.none() : nv.field(inner, nv.k.body);
    // Read in place: a long docstring is cut to its first paragraph.
    N raw = leading_string_node(nv, body);
    if (nv.null(raw) || nv.bytes(raw).empty()) return std::nullopt;
    return defnav::with_text(nv, raw, [](std::string_view t) { return _clean_doc_text(t); });
  }
  // Holds the start row of the block gathered so far. With the node on row 10, a comment ending on
  // row 9 is kept and moves this to its own start, 9; one on row 8 moves it to 8; one ending on
  // row 6 is above row 7 and ends the block.
  int64_t expected_row = nv.start_row(node);
  // Bottom-up; views of the source, or of a decoded copy for a comment that
  // is not valid UTF-8.
  std::vector<std::string_view> texts;
  std::forward_list<std::string> decoded;  // allocates nothing until used
  // From the nearest comment up; a comment that does not touch the block ends
  // it, so comments above it are never read.
  nv.each_before(
      node, parent, [&](N c) { return (nv.kind(c) & defnav::kComment) != 0; },
      [&](N sib) {
        // Some grammars (Rust's doc comments) end a line comment after its line
        // break; such a comment ends on its last text row, and its text is taken
        // without the break, or a blank line would not end the block and two doc
        // lines would read as two paragraphs.
        TSPoint end = nv.end_point(sib);
        int64_t end_row = end.row;
        std::string_view raw = nv.bytes(sib);
        // A line comment on row 4 that includes its break ends at row 5, column 0. Taking one off
        // the row gives 4, the row its text is on.
        bool trailing_break = end.column == 0 && end_row > 0 && !raw.empty() && raw.back() == '\n';
        if (trailing_break) --end_row;
        if (end_row < expected_row - 1) return false;
        std::string_view txt = raw;
        // texts keeps views into these decoded strings, so they must not move. Nodes of a
        // forward_list stay in place as more are added, and the list has to outlive the cleaning
        // below.
        if (!text::is_valid_utf8(txt)) txt = decoded.emplace_front(text::decode_utf8_replace(txt));
        if (trailing_break) {
          txt.remove_suffix(1);
          if (!txt.empty() && txt.back() == '\r') txt.remove_suffix(1);
        }
        texts.push_back(txt);
        expected_row = nv.start_row(sib);
        return true;
      });
  if (texts.empty()) return std::nullopt;
  if (texts.size() == 1) return _clean_doc_text(texts[0]);
  // Starts from the number of comments to leave room for the line breaks between them.
  size_t total = texts.size();
  for (std::string_view t : texts) total += t.size();
  std::string joined;
  joined.reserve(total);
  // texts runs bottom-up, so it is read from its end to restore source order. A break follows each
  // comment except the one at index 0, the lowest in the file.
  for (size_t k = texts.size(); k-- > 0;) {
    joined += texts[k];
    if (k) joined += '\n';
  }
  return _clean_doc_text(joined);
}

template <class Nav>
std::optional<std::vector<std::string>> decorators_of(const Nav& nv, typename Nav::N node, typename Nav::N parent) {
  using N = typename Nav::N;
  if (nv.null(node)) return std::nullopt;
  std::vector<std::string> out;
  bool is_wrapper = nv.kind(node) & defnav::kDecorated;
  // The parent is looked up only when it can matter: a wrapper already holds its own decorators,
  // and a caller may have passed the parent in.
  if (!is_wrapper && nv.null(parent)) parent = nv.parent(node);
  // The caller may hold the wrapper or the definition inside it; either way the decorators are
  // read from the wrapper.
  N wrapper = is_wrapper ? node : parent;
  if (!nv.null(wrapper) && (nv.kind(wrapper) & defnav::kDecorated)) {
    nv.named_children(wrapper, [&](N c) {
      if (nv.kind(c) & defnav::kDecorator) out.push_back(marker_text(nv, c));
      return true;
    });
  }
  N inner = unwrap(nv, node);
  if (!nv.null(inner)) {
    nv.named_children(inner, [&](N c) {
      uint32_t kind = nv.kind(c);
      if (kind & (defnav::kDecorator | defnav::kAttrList)) {
        out.push_back(marker_text(nv, c));
      } else if (kind & defnav::kModifiers) {
        // Annotations sit one level deeper, inside a modifiers node, and the plain keywords next
        // to them are left out.
        nv.named_children(c, [&](N m) {
          if (nv.kind(m) & defnav::kAnnotation) out.push_back(marker_text(nv, m));
          return true;
        });
      }
      return true;
    });
  }
  // Most grammars have no attribute items: their siblings are not read.
  if (nv.k.present & defnav::kAttrItem)
    for (N item : nv.run_before(node, parent, [&](N c) { return (nv.kind(c) & defnav::kAttrItem) != 0; }))
      out.push_back(marker_text(nv, item));
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// ---- Definition node readers ----------------------------------------------

TSNode unwrap_definition(TSNode node) {
  if (nodes::null(node)) return node;
  // No source is needed, since unwrapping looks at kinds and fields and not at text.
  return unwrap(TreeNav(node, {}), node);
}

SyntaxView::Id unwrap_definition(const SyntaxView& view, Id node) { return unwrap(ViewNav(view), node); }

std::optional<std::string> recover_name(TSNode node, std::string_view source) {
  if (nodes::null(node)) return std::nullopt;
  return name_of(TreeNav(node, source), node);
}

std::optional<std::string> recover_name(const SyntaxView& view, Id node) {
  if (node == SyntaxView::kNone) return std::nullopt;
  return name_of(ViewNav(view), node);
}

std::optional<std::string> infer_binding_name(TSNode node, std::string_view source,
                                              std::span<const TSNode> ancestors) {
  if (nodes::null(node)) return std::nullopt;
  // The node itself is only tested for presence; the name comes wholly from the chain.
  return infer_from(source, ancestors);
}

std::optional<std::string> infer_binding_name(TSNode node, std::string_view source, const SyntaxView* view) {
  if (nodes::null(node)) return std::nullopt;
  // Up to three wrappers, the binding parent and, for call arguments, the call.
  TSNode chain[5];
  size_t n = 0;
  if (SyntaxView::Id at = view ? view->find(node) : SyntaxView::kNone; at != SyntaxView::kNone) {
    for (SyntaxView::Id p = view->parent(at); p != SyntaxView::kNone && n < 5; p = view->parent(p))
      chain[n++] = view->node(p);
  } else {
    for (TSNode p = ts_node_parent(node); !nodes::null(p) && n < 5; p = ts_node_parent(p)) chain[n++] = p;
  }
  TSNode anc[5];
  // The chain was gathered parent first, while infer_from expects the parent last, so it is turned
  // round: parent, grandparent, root becomes root, grandparent, parent.
  for (size_t k = 0; k < n; ++k) anc[k] = chain[n - 1 - k];
  return infer_from(source, std::span<const TSNode>(anc, n));
}

std::optional<std::string> first_identifier_in(TSNode node, std::string_view source) {
  if (nodes::null(node)) return std::nullopt;
  return first_identifier_under(TreeNav(node, source), node);
}

// ---- Parameter facts ------------------------------------------------------

TSNode _find_params_node(TSNode node) {
  if (nodes::null(node)) return TSNode{};
  return params_of(TreeNav(node, {}), node);
}

TSNode _find_params_node(TSNode node, const SyntaxView* view) {
  // A missing view and a node the view does not hold both come out as kNone, and both take the
  // tree path.
  Id at = id_in(view, node);
  if (at == SyntaxView::kNone) return _find_params_node(node);
  return view->node(params_of(ViewNav(*view), at));
}

SyntaxView::Id _find_params_node(const SyntaxView& view, Id node) {
  if (node == SyntaxView::kNone) return SyntaxView::kNone;
  return params_of(ViewNav(view), node);
}

std::optional<std::vector<std::string>> extract_parameter_names(TSNode node, std::string_view source,
                                                                const SyntaxView* view) {
  return parameter_names_of(_find_params_node(node, view), source, view);
}

std::optional<std::vector<std::string>> parameter_names_of(TSNode params, std::string_view source,
                                                           const SyntaxView* view) {
  if (nodes::null(params)) return std::nullopt;
  if (Id at = id_in(view, params); at != SyntaxView::kNone) return names_in(ViewNav(*view), at);
  return names_in(TreeNav(params, source), params);
}

std::optional<std::vector<std::string>> parameter_names_of(const SyntaxView& view, Id params) {
  // No test for kNone is needed here, because names_in treats an absent list itself.
  return names_in(ViewNav(view), params);
}

std::optional<sorvo::Array> parameter_name_values(const SyntaxView& view, Id params) {
  return name_values_in(ViewNav(view), params);
}

std::optional<sorvo::Object> extract_parameter_defaults(TSNode node, std::string_view source,
                                                        std::string_view language, const SyntaxView* view) {
  return parameter_defaults_of(_find_params_node(node, view), source, language, view);
}

std::optional<sorvo::Object> parameter_defaults_of(TSNode params, std::string_view source, std::string_view language,
                                                   const SyntaxView* view) {
  if (nodes::null(params)) return std::nullopt;
  if (Id at = id_in(view, params); at != SyntaxView::kNone) return defaults_in(ViewNav(*view), at, language);
  return defaults_in(TreeNav(params, source), params, language);
}

std::optional<sorvo::Object> parameter_defaults_of(const SyntaxView& view, Id params, std::string_view language) {
  return defaults_in(ViewNav(view), params, language);
}

std::optional<std::string> extract_signature(TSNode node, std::string_view source) {
  return signature_of(_find_params_node(node), source);
}

std::optional<std::string> signature_of(TSNode params, std::string_view source) {
  if (nodes::null(params)) return std::nullopt;
  return signature_in(TreeNav(params, source), params);
}

std::optional<std::string> signature_of(const SyntaxView& view, Id params) {
  return signature_in(ViewNav(view), params);
}

bool _has_static_storage(TSNode node, std::string_view source) {
  if (nodes::null(node)) return false;
  return static_storage(TreeNav(node, source), node);
}

bool _has_static_storage(const SyntaxView& view, Id node) {
  if (node == SyntaxView::kNone) return false;
  return static_storage(ViewNav(view), node);
}

std::optional<std::string> extract_return_type(TSNode node, std::string_view source) {
  if (nodes::null(node)) return std::nullopt;
  return return_type_of(TreeNav(node, source), node);
}

std::optional<std::string> extract_return_type(const SyntaxView& view, Id node) {
  if (node == SyntaxView::kNone) return std::nullopt;
  return return_type_of(ViewNav(view), node);
}

// ---- Documentation and decorator facts -----------------------------------

std::optional<std::string> _clean_doc_text(std::string_view raw) {
  // Outer layers come off in order: whitespace, string prefix letters, triple quotes, then block
  // delimiters. Each test sees only what the one before left, so `r"""Doc."""` loses the r before
  // its quotes can match. The '\0' test in the loop is needed because strchr also finds the
  // terminator of its set.
  std::string_view s = text::strip(raw);
  while (!s.empty() && s.front() != '\0' && std::strchr("rRuUbBfF", s.front()) != nullptr) s.remove_prefix(1);
  for (std::string_view q : {std::string_view("\"\"\""), std::string_view("'''")}) {
    // The closing test runs on what is left after the opening was removed, so a text of just three
    // quotes becomes empty and is not shortened twice.
    if (s.starts_with(q)) s.remove_prefix(3);
    if (s.ends_with(q)) s.remove_suffix(3);
  }
  if (s.starts_with("/*")) s.remove_prefix(2);
  if (s.ends_with("*/")) s.remove_suffix(2);
  // The first paragraph, read no further than the cut: a licence block
  // before a declaration is long, and only its head is kept.
  // Kept lines are stripped and never empty, so their join by single spaces
  // needs no strip of its own; it is cut in place.
  std::string joined;
  // A UTF-8 code point takes at most four bytes, so 1200 bytes hold 300 of them. This is only a
  // starting size, and a long last line may still grow the string.
  joined.reserve(std::min(s.size(), 4 * DOC_MAX_CHARS));
  size_t kept_cps = 0;
  text::for_each_line(s, false, [&](std::string_view line) {
    line = text::strip(line);
    for (char marker : {'/', '*', '#', '!'})
      while (!line.empty() && line.front() == marker) line.remove_prefix(1);
    line = text::strip(line);
    // Blank lines before any text are skipped, and the first one after text ends the paragraph.
    if (line.empty()) return joined.empty();
    if (!joined.empty()) joined += ' ';
    joined += line;
    // The extra one stands for the joining space. "Foo" and "bar" count 4 + 4 = 8, one more than
    // the 7 code points of "Foo bar".
    kept_cps += text::cp_count(line) + 1;
    // At 301 the joined text is exactly 300 code points long, so a further line could add nothing
    // that survives the cut.
    return kept_cps <= DOC_MAX_CHARS;
  });
  if (joined.empty()) return std::nullopt;
  // kept_cps counts the joined text's code points and one more: most
  // docstrings are under the cut and are not walked again.
  if (kept_cps - 1 > DOC_MAX_CHARS) joined.resize(text::cp_prefix(joined, DOC_MAX_CHARS).size());
  return joined;
}

std::optional<std::string> _leading_string(TSNode container, std::string_view source, const SyntaxView* view) {
  if (nodes::null(container)) return std::nullopt;
  // The string comes back as written, with its quotes and prefix; _clean_doc_text is the step that
  // removes them.
  if (Id at = id_in(view, container); at != SyntaxView::kNone) return leading_string(ViewNav(*view), at);
  return leading_string(TreeNav(container, source), container);
}

std::optional<std::string> extract_doc(TSNode node, std::string_view source, std::string_view language,
                                       TSNode parent, const SyntaxView* view) {
  if (nodes::null(node)) return std::nullopt;
  // With a view the parent hint is not used, and kNone leaves the parent to be found from the
  // view. The hint matters only on the tree path below.
  if (Id at = id_in(view, node); at != SyntaxView::kNone) return doc_of(ViewNav(*view), at, language, SyntaxView::kNone);
  return doc_of(TreeNav(node, source), node, language, parent);
}

std::optional<std::string> extract_doc(const SyntaxView& view, Id node, std::string_view language) {
  // The source comes from the view, and doc_of handles an absent node itself.
  return doc_of(ViewNav(view), node, language, SyntaxView::kNone);
}

std::optional<std::vector<std::string>> extract_decorators(TSNode node, std::string_view source, TSNode parent,
                                                           const SyntaxView* view) {
  if (nodes::null(node)) return std::nullopt;
  // As in extract_doc, the caller's parent is passed on only when the node is read from the tree.
  if (Id at = id_in(view, node); at != SyntaxView::kNone) return decorators_of(ViewNav(*view), at, SyntaxView::kNone);
  return decorators_of(TreeNav(node, source), node, parent);
}

std::optional<std::vector<std::string>> extract_decorators(const SyntaxView& view, Id node) {
  return decorators_of(ViewNav(view), node, SyntaxView::kNone);
}

}  // namespace sorvo::cartograph2
