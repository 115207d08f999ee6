/*
 * Reads the names an import statement binds out of its raw text, by string cuts and regular
 * expressions. import_bindings_parser turns a language into one of three parse functions, through
 * the tag in the loaded import configuration, and the caller then runs that function on each
 * statement. Text that fits none of the known forms gives empty bindings, not an error. The ES and
 * CommonJS brace lists share parse_js_brace.
 */
#include "cartograph2/files/import_bindings.h"

#include "cartograph2/files/file_tables.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

// s.partition(sep): (head, tail), tail empty when sep is absent.
std::pair<std::string_view, std::string_view> partition(std::string_view s, std::string_view sep) {
  size_t i = s.find(sep);
  if (i == std::string_view::npos) return {s, {}};
  return {s.substr(0, i), s.substr(i + sep.size())};
}

const re::Regex& js_ident() {
  static const re::Regex r(R"([\w$]+)");
  return r;
}

}  // namespace

ImportBindings parse_python_import(std::string_view source) {
  ImportBindings b;
  // "import a.b as c" gives the alias "c", and "import a.b" gives the whole "a.b". A statement
  // with a comma binds nothing here.
  if (source.starts_with("import ") && source.find(',') == std::string_view::npos) {
    auto [module, alias] = partition(source.substr(7), " as ");
    b.alias = std::string(text::strip(alias.empty() ? module : alias));
    return b;
  }
  if (source.starts_with("from ")) {
    size_t imp = source.find(" import ");
    if (imp == std::string_view::npos) return b;
    // The 8 is the length of " import ". From "from m import (a as b, c)" this leaves "a as b, c",
    // which becomes the pairs (b, a) and (c, c).
    std::string_view list = text::strip_chars(text::strip(source.substr(imp + 8)), "()");
    if (list.find('*') != std::string_view::npos) return b;
    for (std::string_view piece : text::split(list, ",")) {
      auto [name, alias] = partition(text::strip(piece), " as ");
      name = text::strip(name);
      alias = text::strip(alias);
      // A trailing comma leaves an empty last piece, which is dropped here.
      if (!name.empty()) b.names.emplace_back(std::string(alias.empty() ? name : alias), std::string(name));
    }
  }
  return b;
}

std::vector<std::pair<std::string, std::string>> parse_js_brace(std::string_view brace) {
  // The $ makes a rename reach the end of its piece. "b as c" gives (c, b) and "b: c" also gives
  // (c, b), while "b: c = 1" fits no form and is left out.
  static const re::Regex es_rename(R"(([\w$]+)\s+as\s+([\w$]+)$)");
  static const re::Regex destructure(R"(([\w$]+)\s*:\s*([\w$]+)$)");
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view inner = text::rstrip_chars(text::lstrip_chars(text::strip(brace), "{"), "}");
  for (std::string_view raw : text::split(inner, ",")) {
    std::string_view piece = text::strip(raw);
    if (piece.empty()) continue;
    if (auto m = es_rename.match(piece)) {
      out.emplace_back(std::string(m->group(2)), std::string(m->group(1)));
    } else if (auto m2 = destructure.match(piece)) {
      out.emplace_back(std::string(m2->group(2)), std::string(m2->group(1)));
    } else if (js_ident().fullmatch(piece)) {
      out.emplace_back(std::string(piece), std::string(piece));
    }
  }
  return out;
}

ImportBindings parse_js_import(std::string_view source) {
  static const re::Regex commonjs(R"((?:(?:const|let|var)\s+)?(.+?)\s*=\s*require\s*\()");
  static const re::Regex ns_alias(R"(\*\s+as\s+([\w$]+))");
  static const re::Regex named(R"(\{([^}]*)\})");
  ImportBindings b;
  std::string_view s = text::strip(text::rstrip_chars(text::strip(source), ";"));
  // Once the text is a require call the function returns, even if the left side is neither a brace
  // list nor a plain identifier and nothing is bound.
  if (auto m = commonjs.match(s)) {
    std::string_view lhs = text::strip(m->group(1));
    if (lhs.starts_with("{")) b.names = parse_js_brace(lhs);
    else if (js_ident().fullmatch(lhs)) b.alias = std::string(lhs);
    return b;
  }
  if (!s.starts_with("import ")) return b;
  std::string_view clause = s.substr(7);
  // Cutting at " from " keeps the module string out of the searches below. A bare import of a
  // quoted path has no such part, and its quotes then keep it from passing as an identifier.
  size_t from = clause.find(" from ");
  if (from != std::string_view::npos) clause = clause.substr(0, from);
  clause = text::strip(clause);
  if (auto m = ns_alias.search(clause)) b.alias = std::string(m->group(1));
  if (auto m = named.search(clause)) b.names = parse_js_brace("{" + std::string(m->group(1)) + "}");
  // The default name is what stands before the first brace and comma: "d, { a as b }" gives the
  // alias "d" beside the pair (b, a). It is set last, so it replaces a namespace alias found
  // above.
  std::string_view head = clause.substr(0, clause.find('{'));
  head = text::strip(head.substr(0, head.find(',')));
  if (!head.empty() && head.front() != '*' && js_ident().fullmatch(head)) b.alias = std::string(head);
  return b;
}

ImportBindings parse_rust_import(std::string_view source) {
  // Only a module declaration binds a name: "pub(crate) mod util;" gives "util". A `use`
  // statement, or a mod followed by a body, gives empty bindings.
  static const re::Regex mod_decl(R"(\s*(?:pub(?:\([^)]*\))?\s+)?mod\s+(\w+)\s*;?\s*$)");
  ImportBindings b;
  if (auto m = mod_decl.match(source)) b.alias = std::string(m->group(1));
  return b;
}

ImportBindingsParser import_bindings_parser(std::string_view language) {
  const auto& cfg = files_tables().import_config;
  auto it = cfg.find(std::string(language));
  // An unknown language, an absent tag and an unknown tag all end in nullptr, so the result must
  // be tested before it is called.
  if (it == cfg.end() || !it->second.bindings) return nullptr;
  const std::string& tag = *it->second.bindings;
  if (tag == "python") return &parse_python_import;
  if (tag == "js") return &parse_js_import;
  if (tag == "rust") return &parse_rust_import;
  return nullptr;
}

}  // namespace sorvo::cartograph2
