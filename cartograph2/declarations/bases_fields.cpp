#include "cartograph2/declarations/bases_fields.h"

#include <cstring>

#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "cartograph2/syntax/nodes.h"
#include "common/grammar.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

using nodes::for_named_children;
using nodes::named_children;

TSNode field(TSNode n, std::string_view name) {
  if (name.empty()) return TSNode{};
  return grammar::child_by_field(n, name);
}

void append_all(std::vector<std::string>& out, std::vector<std::string> parts) {
  for (auto& p : parts) out.push_back(std::move(p));
}

// Removes each clause keyword from the start in table order, once each.
std::string_view strip_clause_keywords(std::string_view s) {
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
  flush(text.size());
  return out;
}

std::optional<std::vector<std::string>> extract_bases(TSNode node, std::string_view source) {
  node = unwrap_definition(node);
  if (nodes::null(node)) return std::nullopt;
  const auto& tables = dialect_tables::get();
  std::vector<std::string> bases;

  for (const auto& name : tables.BASE_NAMED_CHILDREN_FIELDS) {
    TSNode list = field(node, name);
    if (nodes::null(list)) continue;
    for_named_children(list, [&](TSNode c) {
      std::string_view t = ts_node_type(c);
      if (t != "keyword_argument" && t != "list_splat" && t != "dictionary_splat")
        bases.emplace_back(text::strip(nodes::text(c, source)));
      return true;
    });
  }

  for (const auto& [name, keyword] : tables.BASE_TEXT_FIELDS) {
    TSNode c = field(node, name);
    if (nodes::null(c)) continue;
    std::string raw = nodes::text(c, source);
    std::string_view whole = text::strip(raw);
    std::string_view cleaned = whole;
    if (cleaned.starts_with(keyword)) cleaned.remove_prefix(keyword.size());
    cleaned = text::strip(text::lstrip_chars(cleaned, "<:"));
    append_all(bases, _split_top_level_commas(cleaned.empty() ? whole : cleaned));
  }

  std::vector<TSNode> children = named_children(node);
  std::vector<TSNode> scan;
  for (TSNode c : children) {
    if (std::string_view(ts_node_type(c)) != "class_heritage") {
      scan.push_back(c);
      continue;
    }
    bool has_clause = false;
    for_named_children(c, [&](TSNode k) {
      if (tables.BASE_CLAUSE_CHILD_TYPES.count(std::string_view(ts_node_type(k)))) {
        scan.push_back(k);
        has_clause = true;
      }
      return true;
    });
    if (!has_clause) {
      std::string raw = nodes::text(c, source);
      std::string_view rest = strip_clause_keywords(text::strip(raw));
      if (!rest.empty()) append_all(bases, _split_top_level_commas(rest));
    }
  }
  for (TSNode c : scan) {
    if (!tables.BASE_CLAUSE_CHILD_TYPES.count(std::string_view(ts_node_type(c)))) continue;
    std::string raw = nodes::text(c, source);
    std::string_view rest = strip_clause_keywords(text::strip(text::lstrip_chars(text::strip(raw), ":")));
    if (!rest.empty()) append_all(bases, _split_top_level_commas(rest));
  }

  for (TSNode c : children) {
    if (!tables.BASE_LIST_SPLIT_CHILD_TYPES.count(std::string_view(ts_node_type(c)))) continue;
    std::string raw = nodes::text(c, source);
    std::string_view list = text::strip(text::lstrip_chars(text::strip(raw), ":"));
    for (std::string_view part : text::split(list, ",")) {
      std::string_view entry = strip_modifier_words(text::strip(part));
      if (!entry.empty()) bases.emplace_back(entry);
    }
  }

  for (const auto& shape : tables.BASE_MIXIN_SHAPES) {
    TSNode body = field(node, shape.body_field);
    if (nodes::null(body)) continue;
    for_named_children(body, [&](TSNode call) {
      if (std::string_view(ts_node_type(call)) != shape.call_type) return true;
      TSNode callee = field(call, shape.callee_field);
      if (nodes::null(callee) || !shape.callee_names.count(nodes::text(callee, source))) return true;
      TSNode args = field(call, shape.arguments_field);
      if (nodes::null(args)) return true;
      for_named_children(args, [&](TSNode a) {
        bases.emplace_back(text::strip(nodes::text(a, source)));
        return true;
      });
      return true;
    });
  }

  std::erase_if(bases, [](const std::string& s) { return s.empty(); });
  if (bases.empty()) return std::nullopt;
  return bases;
}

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
      if (!shape.name_field.empty() && !nodes::null(field(m, shape.name_field))) continue;
      TSNode type_node = shape.type_field.empty() ? m : field(m, shape.type_field);
      if (nodes::null(type_node) && ts_node_named_child_count(m) > 0) type_node = ts_node_named_child(m, 0);
      if (nodes::null(type_node)) continue;
      std::string raw = nodes::text(type_node, source);
      std::string_view name = text::lstrip_chars(text::strip(raw), "*");
      if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
      if (!name.empty()) out.emplace_back(name);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> extract_fields(TSNode node, std::string_view source,
                                                       std::string_view language) {
  node = unwrap_definition(node);
  if (nodes::null(node)) return std::nullopt;
  TSNode body = field(node, "body");
  if (nodes::null(body)) {
    for_named_children(node, [&](TSNode c) {
      std::string_view t = ts_node_type(c);
      if (t.find("declaration_list") == std::string_view::npos && t != "enumerator_list") return true;
      body = c;
      return false;
    });
  }
  if (nodes::null(body)) return std::nullopt;
  const auto& tables = dialect_tables::get();
  std::vector<std::string> out;
  for_named_children(body, [&](TSNode c) {
    std::string_view t = ts_node_type(c);
    bool is_field = tables.FIELD_NODE_EXACT.count(t) > 0;
    for (size_t i = 0; !is_field && i < tables.FIELD_NODE_SUBSTRINGS.size(); ++i)
      is_field = t.find(tables.FIELD_NODE_SUBSTRINGS[i]) != std::string_view::npos;
    if (is_field) out.push_back(_field_text(c, source));
    return out.size() < FIELDS_MAX_COUNT;
  });
  std::erase_if(out, [](const std::string& s) { return s.empty(); });
  if (out.empty()) return std::nullopt;
  return out;
}

std::string _field_text(TSNode n, std::string_view source) {
  std::string raw = nodes::text(n, source);
  std::string_view s = raw;
  s = s.substr(0, s.find('\n'));
  s = text::strip(text::rstrip_chars(text::strip(s), ";,"));
  return std::string(text::cp_prefix(s, FIELD_MAX_CHARS));
}

}  // namespace sorvo::cartograph2
