#include "cartograph2/syntax/definition_facts.h"

#include <algorithm>
#include <cstring>

#include "cartograph2/syntax/dialect_tables.h"
#include "cartograph2/syntax/nodes.h"
#include "common/depth_guard.h"
#include "common/grammar.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

using nodes::for_children;
using nodes::for_named_children;
using nodes::same_node;

TSNode field(TSNode n, const char* name) {
  return grammar::child_by_field(n, name);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

TSNode first_named_child_where(TSNode n, bool (*pred)(std::string_view)) {
  TSNode found{};
  for_named_children(n, [&](TSNode c) {
    if (!pred(ts_node_type(c))) return true;
    found = c;
    return false;
  });
  return found;
}

// The run of named siblings directly before `node` under `parent` that all
// satisfy `keep`, in source order (the backward walks stop at the first
// sibling that fails it). With the file's view the run is read backwards from
// the node; without it, every earlier sibling is scanned.
template <class Keep>
std::vector<TSNode> sibling_run_before(TSNode node, TSNode parent, const SyntaxView* view, Keep&& keep) {
  std::vector<TSNode> out;
  if (SyntaxView::Id at = view ? view->find(node) : SyntaxView::kNone; at != SyntaxView::kNone) {
    for (SyntaxView::Id s = view->prev_sibling(at); s != SyntaxView::kNone; s = view->prev_sibling(s)) {
      if (!view->named(s)) continue;
      if (!keep(view->node(s))) break;
      out.push_back(view->node(s));
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
  if (nodes::null(parent)) parent = ts_node_parent(node);
  if (nodes::null(parent)) return out;
  for_children(parent, [&](TSNode c) {
    if (same_node(c, node)) return false;
    if (!ts_node_is_named(c)) return true;
    if (keep(c))
      out.push_back(c);
    else
      out.clear();
    return true;
  });
  return out;
}

bool identifier_like(std::string_view type) { return contains(type, "identifier") || type == "name"; }

std::optional<std::string> first_identifier(TSNode node, std::string_view source, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  bool has_children = ts_node_child_count(node) > 0;
  if (has_children) {
    TSNode name = field(node, "name");
    if (!nodes::null(name) && ts_node_child_count(name) == 0 && identifier_like(ts_node_type(name)))
      return nodes::text(name, source);
    TSNode decl = field(node, "declarator");
    std::string_view t = ts_node_type(node);
    if (!nodes::null(decl) && (t == "parameter_declaration" || t == "optional_parameter_declaration"))
      return first_identifier(decl, source, guard);
    // A varargs parameter writes its type before an unlabelled declarator;
    // the declarator holds the bound name.
    if (t == "spread_parameter") {
      TSNode var{};
      for_named_children(node, [&](TSNode c) {
        if (std::string_view(ts_node_type(c)) != "variable_declarator") return true;
        var = c;
        return false;
      });
      if (!nodes::null(var)) return first_identifier(var, source, guard);
    }
  } else {
    if (identifier_like(ts_node_type(node))) return nodes::text(node, source);
    return std::nullopt;
  }
  std::optional<std::string> found;
  for_children(node, [&](TSNode c) {
    auto r = first_identifier(c, source, guard);
    if (r && !r->empty()) {
      found = std::move(r);
      return false;
    }
    return true;
  });
  return found;
}

bool is_binding_wrapper(std::string_view t) {
  return t == "parenthesized_expression" || t == "as_expression" || t == "satisfies_expression" ||
         t == "await_expression" || t == "expression_list";
}

// The binding rules over the ancestor chain (root first, parent last).
std::optional<std::string> infer_from(std::string_view source, std::span<const TSNode> anc) {
  if (anc.empty()) return std::nullopt;
  size_t i = anc.size() - 1;  // index of the current parent
  int hops = 0;
  while (hops < 3 && is_binding_wrapper(ts_node_type(anc[i]))) {
    if (i == 0) return std::nullopt;  // the wrapper is the root: no parent above it
    --i;
    ++hops;
  }
  TSNode parent = anc[i];
  std::string_view t = ts_node_type(parent);

  if (t == "variable_declarator" || t == "field_definition" || t == "public_field_definition" || t == "pair" ||
      t == "property_signature") {
    for (const char* name : {"name", "property", "key"}) {
      TSNode c = field(parent, name);
      if (nodes::null(c)) continue;
      std::string s = nodes::text(c, source);
      std::string_view v = text::strip_chars(s, "\"'`");
      if (!v.empty()) return std::string(v);
    }
    return std::nullopt;
  }
  if (contains(t, "assignment") || t == "short_var_declaration") {
    TSNode left = field(parent, "left");
    if (nodes::null(left)) return std::nullopt;
    std::string s = nodes::text(left, source);
    if (!s.empty() && s.find('\n') == std::string::npos && text::cp_count(s) <= 60) return s;
    return first_identifier_in(left, source);
  }
  if (t == "export_statement") {
    bool has_default = false;
    for_children(parent, [&](TSNode c) {
      if (std::string_view(ts_node_type(c)) == "default") has_default = true;
      return !has_default;
    });
    if (has_default) return std::string("default");
    return std::nullopt;
  }
  if (t == "arguments" || t == "argument_list") {
    if (i == 0) return std::nullopt;
    TSNode call = anc[i - 1];
    TSNode callee = field(call, "function");
    if (nodes::null(callee)) callee = field(call, "callee");
    if (nodes::null(callee)) return std::nullopt;
    std::string s = nodes::text(callee, source);
    std::string_view v = s;
    v = v.substr(0, v.find('\n'));
    v = v.substr(0, v.find('('));
    if (size_t dot = v.rfind('.'); dot != std::string_view::npos) v = v.substr(dot + 1);
    v = text::strip(v);
    if (!v.empty() && text::cp_count(v) <= 40) return std::string(v) + " callback";
    return std::nullopt;
  }
  return std::nullopt;
}

std::string collapse_and_trim(std::string_view s) { return text::collapse_ws(s); }

// The marker text of a decorator-like node.
std::string marker_text(TSNode n, std::string_view source) {
  std::string s = nodes::text(n, source);
  return std::string(text::cp_prefix(text::strip(s), DECORATOR_MAX_CHARS));
}

}  // namespace

// ---- Definition node readers ----------------------------------------------

TSNode unwrap_definition(TSNode node) {
  if (!nodes::null(node) && std::string_view(ts_node_type(node)) == "decorated_definition") {
    TSNode inner = field(node, "definition");
    if (!nodes::null(inner)) return inner;
  }
  return node;
}

std::optional<std::string> recover_name(TSNode node, std::string_view source) {
  node = unwrap_definition(node);
  if (nodes::null(node)) return std::nullopt;
  TSNode name = field(node, "name");
  if (!nodes::null(name)) return nodes::text(name, source);
  for (TSNode d = field(node, "declarator"); !nodes::null(d); d = field(d, "declarator")) {
    std::string_view t = ts_node_type(d);
    if (t == "identifier" || t == "field_identifier") return nodes::text(d, source);
  }
  return std::nullopt;
}

std::optional<std::string> infer_binding_name(TSNode node, std::string_view source,
                                              std::span<const TSNode> ancestors) {
  if (nodes::null(node)) return std::nullopt;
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
  for (size_t k = 0; k < n; ++k) anc[k] = chain[n - 1 - k];
  return infer_from(source, std::span<const TSNode>(anc, n));
}

std::optional<std::string> first_identifier_in(TSNode node, std::string_view source) {
  if (nodes::null(node)) return std::nullopt;
  DepthGuard guard;
  return first_identifier(node, source, guard);
}

// ---- Parameter facts ------------------------------------------------------

TSNode _find_params_node(TSNode node) {
  node = unwrap_definition(node);
  if (nodes::null(node)) return TSNode{};
  TSNode params = field(node, "parameters");
  if (!nodes::null(params)) return params;
  TSNode candidate{};
  TSNode d = field(node, "declarator");
  for (int steps = 0; !nodes::null(d) && nodes::null(candidate) && steps < 16; ++steps) {
    candidate = field(d, "parameters");
    TSNode next = field(d, "declarator");
    if (nodes::null(next))
      next = first_named_child_where(d, [](std::string_view t) { return t.ends_with("declarator"); });
    d = next;
  }
  return candidate;
}

TSNode _find_params_node(TSNode node, const SyntaxView* view) {
  using Id = SyntaxView::Id;
  constexpr Id kNone = SyntaxView::kNone;
  Id at = view ? view->find(node) : kNone;
  if (at == kNone) return _find_params_node(node);
  const TSLanguage* lang = view->language();
  if (view->is(at, "decorated_definition"))
    if (Id inner = view->field(at, grammar::field_id(lang, "definition")); inner != kNone) at = inner;
  const TSFieldId parameters = grammar::field_id(lang, "parameters"), declarator = grammar::field_id(lang, "declarator");
  if (Id params = view->field(at, parameters); params != kNone) return view->node(params);
  Id candidate = kNone;
  Id d = view->field(at, declarator);
  for (int steps = 0; d != kNone && candidate == kNone && steps < 16; ++steps) {
    candidate = view->field(d, parameters);
    Id next = view->field(d, declarator);
    for (Id c = next == kNone ? view->first_child(d) : kNone; c != kNone; c = view->next_sibling(c))
      if (view->named(c) && std::string_view(view->type(c)).ends_with("declarator")) {
        next = c;
        break;
      }
    d = next;
  }
  return view->node(candidate);
}

namespace {

// for_children / for_named_children, read off the view when it holds n.
template <class F>
void children_of(TSNode n, const SyntaxView* view, bool named_only, F&& f) {
  SyntaxView::Id at = view ? view->find(n) : SyntaxView::kNone;
  if (at == SyntaxView::kNone) {
    if (named_only) for_named_children(n, f);
    else for_children(n, f);
    return;
  }
  for (SyntaxView::Id c = view->first_child(at); c != SyntaxView::kNone; c = view->next_sibling(c))
    if ((!named_only || view->named(c)) && !f(view->node(c))) return;
}

}  // namespace

std::optional<std::vector<std::string>> extract_parameter_names(TSNode node, std::string_view source,
                                                                const SyntaxView* view) {
  return parameter_names_of(_find_params_node(node), source, view);
}

std::optional<std::vector<std::string>> parameter_names_of(TSNode params, std::string_view source,
                                                           const SyntaxView* view) {
  if (nodes::null(params)) return std::nullopt;
  std::vector<std::string> names;
  children_of(params, view, true, [&](TSNode c) {
    auto name = first_identifier_in(c, source);
    if (name && !name->empty()) names.push_back(std::move(*name));
    return true;
  });
  return names;
}

std::optional<sorvo::Object> extract_parameter_defaults(TSNode node, std::string_view source,
                                                        std::string_view language, const SyntaxView* view) {
  return parameter_defaults_of(_find_params_node(node), source, language, view);
}

std::optional<sorvo::Object> parameter_defaults_of(TSNode params, std::string_view source, std::string_view language,
                                                   const SyntaxView* view) {
  const auto* row = dialect_tables::row(dialect_tables::get().PARAM_DEFAULT_NODES, language);
  if (!row || row->empty()) return std::nullopt;
  if (nodes::null(params)) return std::nullopt;
  sorvo::Object out;
  children_of(params, view, true, [&](TSNode c) {
    auto entry = row->find(std::string_view(ts_node_type(c)));
    if (entry == row->end()) return true;
    TSNode value{};
    if (entry->second) {
      value = field(c, entry->second->c_str());
    } else {
      bool after_eq = false;
      children_of(c, view, false, [&](TSNode k) {
        if (!after_eq) {
          after_eq = std::string_view(ts_node_type(k)) == "=";
          return true;
        }
        if (!ts_node_is_named(k)) return true;
        value = k;
        return false;
      });
    }
    if (nodes::null(value)) return true;
    auto key = first_identifier_in(c, source);
    if (!key || key->empty()) return true;
    std::string s = collapse_and_trim(nodes::text(value, source));
    if (text::cp_count(s) > ARG_MAX_CHARS) s = std::string(text::cp_prefix(s, ARG_MAX_CHARS - 1)) + "\u2026";
    out.set(std::move(*key), std::move(s));
    return true;
  });
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> extract_signature(TSNode node, std::string_view source) {
  return signature_of(_find_params_node(node), source);
}

std::optional<std::string> signature_of(TSNode params, std::string_view source) {
  if (nodes::null(params)) return std::nullopt;
  std::string s = collapse_and_trim(nodes::text(params, source));
  if (text::cp_count(s) > SIGNATURE_MAX_CHARS) s = std::string(text::cp_prefix(s, SIGNATURE_MAX_CHARS)) + "...";
  if (s.empty()) return std::nullopt;
  return s;
}

bool _has_static_storage(TSNode node, std::string_view source) {
  node = unwrap_definition(node);
  if (nodes::null(node)) return false;
  bool found = false;
  for_named_children(node, [&](TSNode c) {
    found = std::string_view(ts_node_type(c)) == "storage_class_specifier" &&
            grammar::node_bytes(c, source) == "static";
    return !found;
  });
  return found;
}

std::optional<std::string> extract_return_type(TSNode node, std::string_view source) {
  node = unwrap_definition(node);
  if (nodes::null(node)) return std::nullopt;
  for (const char* name : {"return_type", "result", "type"}) {
    TSNode c = field(node, name);
    if (nodes::null(c)) continue;
    std::string s = nodes::text(c, source);
    std::string_view v = text::strip(text::lstrip_chars(text::strip(s), ":"));
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

// ---- Documentation and decorator facts -----------------------------------

std::optional<std::string> _clean_doc_text(std::string_view raw) {
  std::string_view s = text::strip(raw);
  while (!s.empty() && s.front() != '\0' && std::strchr("rRuUbBfF", s.front()) != nullptr) s.remove_prefix(1);
  for (std::string_view q : {std::string_view("\"\"\""), std::string_view("'''")}) {
    if (s.starts_with(q)) s.remove_prefix(3);
    if (s.ends_with(q)) s.remove_suffix(3);
  }
  if (s.starts_with("/*")) s.remove_prefix(2);
  if (s.ends_with("*/")) s.remove_suffix(2);
  // The first paragraph, read no further than the cut: a licence block
  // before a declaration is long, and only its head is kept.
  std::vector<std::string_view> kept;
  size_t kept_cps = 0;
  text::for_each_line(s, false, [&](std::string_view line) {
    line = text::strip(line);
    for (const char* marker : {"/", "*", "#", "!"}) line = text::lstrip_chars(line, marker);
    line = text::strip(line);
    if (line.empty()) return kept.empty();
    kept.push_back(line);
    kept_cps += text::cp_count(line) + 1;
    return kept_cps <= DOC_MAX_CHARS;
  });
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += ' ';
    joined += kept[i];
  }
  std::string_view out = text::strip(joined);
  if (out.empty()) return std::nullopt;
  return std::string(text::cp_prefix(out, DOC_MAX_CHARS));
}

std::optional<std::string> _leading_string(TSNode container, std::string_view source, const SyntaxView* view) {
  if (nodes::null(container)) return std::nullopt;
  // Comments are no statements: a docstring may follow a shebang, an encoding
  // line or a licence header.
  const auto& comments = dialect_tables::get().COMMENT_NODE_TYPES;
  TSNode first{};
  children_of(container, view, true, [&](TSNode c) {
    if (comments.count(std::string_view(ts_node_type(c)))) return true;
    first = c;
    return false;
  });
  if (nodes::null(first)) return std::nullopt;
  std::string_view t = ts_node_type(first);
  if (t == "string") return nodes::text(first, source);
  if (t == "expression_statement") {
    TSNode inner = ts_node_named_child(first, 0);
    if (!nodes::null(inner) && std::string_view(ts_node_type(inner)) == "string") return nodes::text(inner, source);
  }
  return std::nullopt;
}

std::optional<std::string> extract_doc(TSNode node, std::string_view source, std::string_view language,
                                       TSNode parent, const SyntaxView* view) {
  if (nodes::null(node)) return std::nullopt;
  if (language == "python") {
    TSNode inner = unwrap_definition(node);
    TSNode body = nodes::null(inner) ? TSNode{} : field(inner, "body");
    auto raw = _leading_string(body, source, view);
    if (!raw || raw->empty()) return std::nullopt;
    return _clean_doc_text(*raw);
  }
  const auto& comments = dialect_tables::get().COMMENT_NODE_TYPES;
  std::vector<TSNode> before = sibling_run_before(
      node, parent, view, [&](TSNode c) { return comments.count(std::string_view(ts_node_type(c))) > 0; });
  int64_t expected_row = ts_node_start_point(node).row;
  std::vector<std::string> texts;  // bottom-up
  for (size_t k = before.size(); k-- > 0;) {
    TSNode sib = before[k];
    if (!comments.count(std::string_view(ts_node_type(sib)))) break;
    // Some grammars (Rust's doc comments) end a line comment after its line
    // break; such a comment ends on its last text row, and its text is taken
    // without the break, or a blank line would not end the block and two doc
    // lines would read as two paragraphs.
    std::string txt = nodes::text(sib, source);
    TSPoint end = ts_node_end_point(sib);
    int64_t end_row = end.row;
    if (end.column == 0 && end_row > 0 && !txt.empty() && txt.back() == '\n') {
      --end_row;
      txt.pop_back();
      if (!txt.empty() && txt.back() == '\r') txt.pop_back();
    }
    if (end_row < expected_row - 1) break;
    texts.push_back(std::move(txt));
    expected_row = ts_node_start_point(sib).row;
  }
  if (texts.empty()) return std::nullopt;
  std::string joined;
  for (size_t k = texts.size(); k-- > 0;) {
    joined += texts[k];
    if (k) joined += '\n';
  }
  return _clean_doc_text(joined);
}

std::optional<std::vector<std::string>> extract_decorators(TSNode node, std::string_view source, TSNode parent,
                                                           const SyntaxView* view) {
  if (nodes::null(node)) return std::nullopt;
  std::vector<std::string> out;
  bool is_wrapper = std::string_view(ts_node_type(node)) == "decorated_definition";
  if (!is_wrapper && nodes::null(parent)) {
    SyntaxView::Id at = view ? view->find(node) : SyntaxView::kNone;
    parent = at != SyntaxView::kNone ? view->node(view->parent(at)) : ts_node_parent(node);
  }
  TSNode wrapper = is_wrapper ? node : parent;
  if (!nodes::null(wrapper) && std::string_view(ts_node_type(wrapper)) == "decorated_definition") {
    children_of(wrapper, view, true, [&](TSNode c) {
      if (std::string_view(ts_node_type(c)) == "decorator") out.push_back(marker_text(c, source));
      return true;
    });
  }
  TSNode inner = unwrap_definition(node);
  if (!nodes::null(inner)) {
    children_of(inner, view, true, [&](TSNode c) {
      std::string_view t = ts_node_type(c);
      if (t == "decorator" || t == "attribute_list") {
        out.push_back(marker_text(c, source));
      } else if (t == "modifiers") {
        for_named_children(c, [&](TSNode m) {
          if (contains(ts_node_type(m), "annotation")) out.push_back(marker_text(m, source));
          return true;
        });
      }
      return true;
    });
  }
  for (TSNode item : sibling_run_before(
           node, parent, view, [](TSNode c) { return std::string_view(ts_node_type(c)) == "attribute_item"; }))
    out.push_back(marker_text(item, source));
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace sorvo::cartograph2
