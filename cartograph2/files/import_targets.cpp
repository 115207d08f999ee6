/*
 * Cuts the names or paths that an import statement refers to out of its raw text.
 * parse_import_targets finds the language's configuration row, whose strategy picks one of four
 * extractors: those for Python and Rust have fixed rules, the other two take their pattern or
 * prefixes from the row. A broken row raises an error only when a statement of that language is
 * parsed, while a statement that fits no form gives an empty list.
 */
#include "cartograph2/files/import_targets.h"

#include "cartograph2/files/file_tables.h"
#include "common/errors.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

// The text before the first " as ", trimmed.
std::string_view before_as(std::string_view piece) {
  size_t as = piece.find(" as ");
  return text::strip(as == std::string_view::npos ? piece : piece.substr(0, as));
}

std::vector<std::string> python_targets(std::string_view source) {
  std::vector<std::string> out;
  if (source.starts_with("from ")) {
    std::string_view rest = source.substr(5);
    size_t imp = rest.find(" import ");
    std::string_view module = text::strip(imp == std::string_view::npos ? rest : rest.substr(0, imp));
    std::string_view names = imp == std::string_view::npos ? std::string_view() : rest.substr(imp + 8);
    // Dots alone name only a package, so each imported name may be a module of its own: "from ..
    // import a as b, c" gives "..a" and "..c". "from .m import x" gives just ".m".
    bool only_dots = !module.empty() && module.find_first_not_of('.') == std::string_view::npos;
    if (only_dots && !names.empty()) {
      std::string_view list = text::strip_chars(text::strip(names), "()");
      for (std::string_view piece : text::split(list, ",")) {
        std::string_view name = before_as(piece);
        if (!name.empty()) out.push_back(std::string(module) + std::string(name));
      }
      return out;
    }
    if (!module.empty()) out.emplace_back(module);
    return out;
  }
  if (source.starts_with("import ")) {
    // Aliases are cut off and each module is kept apart: "import a.b as c, d" gives "a.b" and "d".
    for (std::string_view piece : text::split(source.substr(7), ",")) {
      std::string_view name = before_as(piece);
      if (!name.empty()) out.emplace_back(name);
    }
  }
  return out;
}

const re::Regex& regex_of(const ImportTargetsRow& row) {
  // A missing pattern and one that did not compile raise different errors, and both surface here,
  // at the point of use.
  if (!row.pattern) throw sorvo::KeyError("pattern");
  if (!row.regex) throw re::PatternError(row.pattern_error);
  return *row.regex;
}

std::vector<std::string> quoted_targets(std::string_view source, const ImportTargetsRow& row) {
  if (!row.params_mapping) throw sorvo::TypeError("IMPORT_CONFIG parameters are not a mapping");
  if (!row.all) throw sorvo::KeyError("all");
  const re::Regex& rx = regex_of(row);
  std::vector<std::string> out;
  if (*row.all) {
    // With `all` set a pattern without groups is allowed, and the whole match is then the target.
    bool grouped = rx.group_count() >= 1;
    rx.finditer(source, [&](const re::Match& m) {
      out.emplace_back(grouped ? m.group(1) : m.group(0));
      return true;
    });
    return out;
  }
  auto m = rx.search(source);
  if (!m) return out;
  // The single-match form needs a group, but this is checked only after a match, so a statement
  // that does not match gives an empty list whatever the pattern.
  if (m->group_count() < 1) throw sorvo::ValueError("no such group");
  out.emplace_back(m->group(1));
  return out;
}

std::vector<std::string> path_targets(std::string_view source, const ImportTargetsRow& row) {
  if (!row.params_mapping) throw sorvo::TypeError("IMPORT_CONFIG parameters are not a mapping");
  if (!row.prefixes) throw sorvo::KeyError("prefixes");
  std::string_view t = source;
  // Each prefix is tried once, in order, on what the one before left, so several can be cut: the
  // prefixes "import " and "static " turn "import static a.B;" into "a.B;". Their order in the row
  // matters.
  for (const std::string& p : *row.prefixes)
    if (t.starts_with(p)) t = t.substr(p.size());
  if (!row.suffix) throw sorvo::KeyError("suffix");
  // The suffix is used as a set of characters to trim from the end, not as one fixed string.
  t = text::strip(text::rstrip_chars(t, *row.suffix));
  // For the "name = path" form of alias, the target is the right side: "X = a.b" gives "a.b".
  if (row.alias_eq) {
    size_t eq = t.find(" = ");
    if (eq != std::string_view::npos) t = text::strip(t.substr(eq + 3));
  }
  std::vector<std::string> out;
  if (!t.empty()) out.emplace_back(t);
  return out;
}

std::vector<std::string> rust_targets(std::string_view source) {
  static const re::Regex mod_decl(R"((?:pub(?:\([^)]*\))?\s+)?mod\s+(\w+)\s*;?\s*$)");
  static const re::Regex brace_group(R"(::\{[^}]*\}$)");
  static const re::Regex as_cut(R"(\s+as\s+)");
  std::vector<std::string> out;
  std::string_view t = text::strip(source);
  if (auto m = mod_decl.match(t)) {
    out.emplace_back(m->group(1));
    return out;
  }
  if (t.starts_with("pub ")) t = t.substr(4);
  if (t.starts_with("use ")) t = t.substr(4);
  // The semicolon has to go first, because the brace group and the "::*" test both look at the end
  // of the text. "use a::b::{c, d};" and "use a::b as c;" both give "a::b", and "use a::*;" gives
  // "a".
  std::string s(text::strip(text::rstrip_chars(t, ";")));
  s = brace_group.sub("", s);
  if (auto m = as_cut.search(s)) s.resize(static_cast<size_t>(m->start()));
  if (s.size() >= 3 && s.compare(s.size() - 3, 3, "::*") == 0) s.resize(s.size() - 3);
  if (!s.empty()) out.push_back(std::move(s));
  return out;
}

}  // namespace

std::vector<std::string> parse_import_targets(std::string_view source, std::string_view language) {
  const auto& cfg = files_tables().import_config;
  auto it = cfg.find(std::string(language));
  // A language that is not configured has no targets, which is not an error; a configured row
  // without targets is one.
  if (it == cfg.end()) return {};
  const ImportTargetsRow& row = it->second.targets;
  if (!row.has_targets) throw sorvo::KeyError("targets");
  if (!row.targets_pair) throw sorvo::ValueError("IMPORT_CONFIG targets is not a (strategy, parameters) pair");
  if (row.strategy == "python") return python_targets(source);
  if (row.strategy == "quoted") return quoted_targets(source, row);
  if (row.strategy == "path") return path_targets(source, row);
  if (row.strategy == "rust_use") return rust_targets(source);
  // An unknown strategy name gives no targets and raises nothing.
  return {};
}

}  // namespace sorvo::cartograph2
