/*
 * Reads the base types and data-member texts of a definition off its syntax node, through one of
 * two navigators: TreeNav over raw tree-sitter nodes or ViewNav over a SyntaxView. The extract
 * functions unwrap the definition first and then run templates shared by both navigators, so the
 * two sources follow the same rules. bases_of makes a fixed series of passes driven by the kind
 * bits and field ids in nv.k, all appending to one list, so the order of the passes is the order
 * of the result. The Go function works on raw nodes with its own shape table.
 */
#include "cartograph2/declarations/bases_fields.h"

#include <cstring>

#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/definition_nav.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "cartograph2/syntax/nodes.h"
#include "common/grammar.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

using nodes::for_named_children;
using nodes::named_children;

TSNode field(TSNode n, std::string_view name) {
  // An empty name means the shape has no such field, which gives a null node without a lookup.
  if (name.empty()) return TSNode{};
  return grammar::child_by_field(n, name);
}

void append_all(std::vector<std::string>& out, std::vector<std::string> parts) {
  for (auto& p : parts) out.push_back(std::move(p));
}

// Removes each clause keyword from the start in table order, once each.
std::string_view strip_clause_keywords(std::string_view s) {
  // The text is trimmed after each keyword so that the next one can match at the start. If the
  // table lists A before B, "A B x" becomes "x", while "B A x" becomes "A x" because A is not
  // tried again.
  for (const auto& kw : dialect_tables::get().BASE_CLAUSE_KEYWORDS) {
    if (s.starts_with(kw)) s.remove_prefix(kw.size());
    s = text::strip(s);
  }
  return s;
}

// Drops leading modifier words (a token that is the whole text or is followed
// by a blank), repeating passes until one removes nothing.
std::string_view strip_modifier_words(std::string_view s) {
  const auto& tokens = dialect_tables::get().BASE_LIST_SPLIT_TOKENS;
  bool removed = true;
  while (removed) {
    removed = false;
    for (const auto& tok : tokens) {
      if (tok.empty() || !s.starts_with(tok)) continue;
      // With a token "public", "public Base" becomes "Base", but "publicBase" stays whole because
      // no blank follows the token.
      bool whole = s.size() == tok.size();
      bool blank_after = false;
      if (!whole) {
        size_t i = tok.size();
        blank_after = text::is_space(text::next_cp(s, i));
      }
      if (!whole && !blank_after) continue;
      s = text::strip(s.substr(tok.size()));
      removed = true;
    }
  }
  return s;
}

}  // namespace

// Only a comma at depth 0 ends a part: "Map<K, V>, B" gives "Map<K, V>" and "B". A stray closing
// bracket leaves the depth at 0, so later commas still split; an unclosed opening one keeps the
// rest of the text in one part.
std::vector<std::string> _split_top_level_commas(std::string_view text) {
  std::vector<std::string> out;
  int depth = 0;
  size_t start = 0;
  auto flush = [&](size_t end) {
    std::string_view part = text::strip(text.substr(start, end - start));
    if (!part.empty()) out.emplace_back(part);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<' || c == '(' || c == '[') {
      ++depth;
    } else if (c == '>' || c == ')' || c == ']') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      flush(i);
      start = i + 1;
    }
  }
  // The last part has no comma after it and is flushed here.
  flush(text.size());
  return out;
}

namespace {

using defnav::TreeNav;
using defnav::ViewNav;

template <class Nav>
std::optional<std::vector<std::string>> bases_of(const Nav& nv, typename Nav::N node) {
  using N = typename Nav::N;
  const defnav::Kinds& k = nv.k;
  std::vector<std::string> bases;
  auto stripped = [&](N n) { return defnav::with_text(nv, n, [](std::string_view t) { return std::string(text::strip(t)); }); };

  // First pass: fields that hold a list of nodes. Each named child is one base with its text taken
  // whole, so commas inside it do not split it.
  for (TSFieldId f : k.base_list_fields) {
    N list = nv.field(node, f);
    if (nv.null(list)) continue;
    nv.named_children(list, [&](N c) {
      if (!(nv.kind(c) & defnav::kNotBase)) bases.push_back(stripped(c));
      return true;
    });
  }

  // Second pass: fields whose text holds the bases. The keyword goes first, then any run of "<"
  // and ":", so "< Base" gives "Base". If that leaves nothing, the whole text is split instead.
  for (const auto& [f, keyword] : k.base_text_fields) {
    N c = nv.field(node, f);
    if (nv.null(c)) continue;
    // The views below point into raw, so it must live until the split has copied the parts.
    std::string raw = nv.text(c);
    std::string_view whole = text::strip(raw);
    std::string_view cleaned = whole;
    if (cleaned.starts_with(keyword)) cleaned.remove_prefix(keyword.size());
    cleaned = text::strip(text::lstrip_chars(cleaned, "<:"));
    append_all(bases, _split_top_level_commas(cleaned.empty() ? whole : cleaned));
  }

  // The children are collected once because two later passes walk them, each picking its own
  // kinds.
  std::vector<N> children;
  nv.named_children(node, [&](N c) {
    children.push_back(c);
    return true;
  });
  // Third pass: clauses. They are either direct children of the definition or sit one level down
  // in a heritage node, and scan brings both into one list in source order.
  std::vector<N> scan;
  for (N c : children) {
    if (!(nv.kind(c) & defnav::kHeritage)) {
      scan.push_back(c);
      continue;
    }
    bool has_clause = false;
    nv.named_children(c, [&](N kid) {
      if (nv.kind(kid) & defnav::kClauseChild) {
        scan.push_back(kid);
        has_clause = true;
      }
      return true;
    });
    // A heritage node without clause children is itself the clause, so its text is read at once.
    // Its bases therefore come before those of the clauses gathered in scan, wherever it stands in
    // the source.
    if (!has_clause) {
      std::string raw = nv.text(c);
      std::string_view rest = strip_clause_keywords(text::strip(raw));
      if (!rest.empty()) append_all(bases, _split_top_level_commas(rest));
    }
  }
  for (N c : scan) {
    // scan also holds every direct child that is not a heritage node, such as a name or a body, so
    // the kind is tested here.
    if (!(nv.kind(c) & defnav::kClauseChild)) continue;
    std::string raw = nv.text(c);
    std::string_view rest = strip_clause_keywords(text::strip(text::lstrip_chars(text::strip(raw), ":")));
    if (!rest.empty()) append_all(bases, _split_top_level_commas(rest));
  }

  // Fourth pass: lists split at every comma, brackets or not, with leading modifier words dropped
  // from each entry. "public A, B" gives "A" and "B" when "public" is in the table.
  for (N c : children) {
    if (!(nv.kind(c) & defnav::kSplitChild)) continue;
    std::string raw = nv.text(c);
    std::string_view list = text::strip(text::lstrip_chars(text::strip(raw), ":"));
    for (std::string_view part : text::split(list, ",")) {
      std::string_view entry = strip_modifier_words(text::strip(part));
      if (!entry.empty()) bases.emplace_back(entry);
    }
  }

  // Last pass: calls in the body that mix something in. The call's kind and the callee's text must
  // both match the shape, and then each argument is a base. Returning true only moves on to the
  // next child.
  for (const auto& shape : k.mixins) {
    N body = nv.field(node, shape.body);
    if (nv.null(body)) continue;
    nv.named_children(body, [&](N call) {
      TSSymbol s = nv.sym(call);
      // The symbol indexes a table, so the size is tested first; a symbol beyond its end is no
      // match.
      if (s >= shape.call.size() || !shape.call[s]) return true;
      N callee = nv.field(call, shape.callee);
      if (nv.null(callee) || !shape.callee_names->count(nv.text(callee))) return true;
      N args = nv.field(call, shape.arguments);
      if (nv.null(args)) return true;
      nv.named_children(args, [&](N a) {
        bases.push_back(stripped(a));
        return true;
      });
      return true;
    });
  }

  // The list and mixin passes add stripped texts untested, so empty ones are removed here, before
  // the test for an absent result.
  std::erase_if(bases, [](const std::string& s) { return s.empty(); });
  if (bases.empty()) return std::nullopt;
  return bases;
}

// A field declaration's text as shown: its first line, trimmed, cut.
std::string_view field_text_in(std::string_view s) {
  // The cut at the newline comes before the trim, so a text that starts with a newline gives an
  // empty result. The second strip removes blanks uncovered by the punctuation: "int x ;," becomes
  // "int x".
  s = s.substr(0, s.find('\n'));
  s = text::strip(text::rstrip_chars(text::strip(s), ";,"));
  return text::cp_prefix(s, FIELD_MAX_CHARS);
}

template <class Nav>
std::string field_text_of(const Nav& nv, typename Nav::N n) {
  return defnav::with_text(nv, n, [](std::string_view s) { return std::string(field_text_in(s)); });
}

// Calls f with the text of each data member of the body, in source order,
// empty texts skipped; at most FIELDS_MAX_COUNT members are read (empty
// ones count). The text is a view that lasts only for the call.
template <class Nav, class F>
void each_field_text(const Nav& nv, typename Nav::N node, F&& f) {
  using N = typename Nav::N;
  // The body is the grammar's body field or, failing that, the first named child of a body-list
  // kind; returning false stops that search.
  N body = nv.field(node, nv.k.body);
  if (nv.null(body)) {
    nv.named_children(node, [&](N c) {
      if (!(nv.kind(c) & defnav::kBodyList)) return true;
      body = c;
      return false;
    });
  }
  if (nv.null(body)) return;
  size_t read = 0;
  nv.named_children(body, [&](N c) {
    if (nv.kind(c) & defnav::kFieldNode) {
      ++read;
      defnav::with_text(nv, c, [&](std::string_view s) {
        if (std::string_view t = field_text_in(s); !t.empty()) f(t);
      });
    }
    // Only field nodes raise the count, so methods between them do not use up the limit. The walk
    // stops right after the last permitted member.
    return read < FIELDS_MAX_COUNT;
  });
}

template <class Nav>
std::optional<std::vector<std::string>> fields_of(const Nav& nv, typename Nav::N node) {
  std::vector<std::string> out;
  // The view ends with the call, so the text is copied.
  each_field_text(nv, node, [&](std::string_view t) { out.emplace_back(t); });
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> extract_bases(TSNode node, std::string_view source) {
  node = unwrap_definition(node);
  if (nodes::null(node)) return std::nullopt;
  return bases_of(TreeNav(node, source), node);
}

std::optional<std::vector<std::string>> extract_bases(const SyntaxView& view, SyntaxView::Id node) {
  node = unwrap_definition(view, node);
  if (node == SyntaxView::kNone) return std::nullopt;
  return bases_of(ViewNav(view), node);
}

// Struct members lie inside a field_declaration_list and are lifted one level; other children are
// taken as members themselves.
std::vector<std::string> _go_embedded_bases(TSNode body_owner, std::string_view source) {
  std::vector<std::string> out;
  if (nodes::null(body_owner)) return out;
  std::vector<TSNode> members;
  for_named_children(body_owner, [&](TSNode c) {
    if (std::string_view(ts_node_type(c)) == "field_declaration_list")
      for_named_children(c, [&](TSNode m) {
        members.push_back(m);
        return true;
      });
    else
      members.push_back(c);
    return true;
  });
  const auto& shapes = dialect_tables::get().GO_EMBED_SHAPES;
  for (TSNode m : members) {
    std::string_view type = ts_node_type(m);
    for (const auto& shape : shapes) {
      if (type != shape.member_type) continue;
      // A member that has a name is an ordinary field, not an embedded type.
      if (!shape.name_field.empty() && !nodes::null(field(m, shape.name_field))) continue;
      TSNode type_node = shape.type_field.empty() ? m : field(m, shape.type_field);
      // Without a type field, the first named child serves as the type.
      if (nodes::null(type_node) && ts_node_named_child_count(m) > 0) type_node = ts_node_named_child(m, 0);
      if (nodes::null(type_node)) continue;
      std::string raw = nodes::text(type_node, source);
      std::string_view name = text::lstrip_chars(text::strip(raw), "*");
      // The pointer mark and the package go: "*pkg.Base" gives "Base".
      if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
      if (!name.empty()) out.emplace_back(name);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> extract_fields(TSNode node, std::string_view source,
                                                       std::string_view /*language*/) {
  node = unwrap_definition(node);
  if (nodes::null(node)) return std::nullopt;
  return fields_of(TreeNav(node, source), node);
}

// Goes through field_values, which does the unwrapping, so both forms hold the same texts.
std::optional<std::vector<std::string>> extract_fields(const SyntaxView& view, SyntaxView::Id node) {
  std::vector<std::string> out;
  for (const sorvo::Value& f : field_values(view, node)) out.emplace_back(std::string_view(f.as_string()));
  if (out.empty()) return std::nullopt;
  return out;
}

sorvo::Array field_values(const SyntaxView& view, SyntaxView::Id node) {
  sorvo::Array out;
  node = unwrap_definition(view, node);
  if (node == SyntaxView::kNone) return out;
  each_field_text(ViewNav(view), node, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

std::string _field_text(TSNode n, std::string_view source) { return field_text_of(TreeNav(n, source), n); }

}  // namespace sorvo::cartograph2
