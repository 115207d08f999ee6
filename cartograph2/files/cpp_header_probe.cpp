#include "cartograph2/files/cpp_header_probe.h"

#include <cstring>

namespace sorvo::cartograph2 {

namespace {

constexpr std::string_view kStockPattern =
    R"(^[ \t]*(?:template\s*<)"
    R"(|(?:class|struct)\s+\w+(?:\s+final)?\s*:\s*(?:public|protected|private|virtual)\b)"
    R"(|class\s+\w+(?:\s+final)?\s*\{)"
    R"(|namespace(?:\s+[\w:]+)?\s*\{)"
    R"(|(?:public|protected|private)\s*:)"
    R"(|using\s+namespace\s+\w)"
    R"(|(?:explicit|virtual)\s+\w))"
    R"(|\bstd::\w)"
    R"(|\b(?:static_cast|dynamic_cast|reinterpret_cast|const_cast)\s*<)"
    R"(|\boperator\s*(?:==|!=|<=|>=|<<|>>|\(\)|\[\]|[-+*/%<>=!])\s*\()";
constexpr long kStockFlags = 8 | 32;  // re.MULTILINE, re.UNICODE

// Whether the line-anchored branches could match at `at` (after the line's
// blanks): each begins with one of these keywords. Most lines of a C header
// begin with another word, and no regex is tried there.
bool opens_anchored_branch(std::string_view rest) {
  static constexpr std::string_view kKeywords[] = {"template", "class",   "struct", "namespace", "public",
                                                   "protected", "private", "using", "explicit",  "virtual"};
  if (rest.empty()) return false;
  for (std::string_view k : kKeywords)
    if (rest[0] == k[0] && rest.starts_with(k)) return true;
  return false;
}

bool matches_at(const re::Regex& re, std::string_view text, size_t pos) { return re.match(text, pos).has_value(); }

bool any_line_start(const re::Regex& re, std::string_view text) {
  for (size_t line = 0; line < text.size();) {
    size_t i = line;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && opens_anchored_branch(text.substr(i)) && matches_at(re, text, line)) return true;
    const void* nl = std::memchr(text.data() + i, '\n', text.size() - i);
    if (!nl) break;
    line = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
  }
  return false;
}

// Tries `at` on each place where `literal` occurs; true once it accepts one.
template <typename Try>
bool any_occurrence(std::string_view text, std::string_view literal, Try&& at) {
  for (size_t p = text.find(literal); p != std::string_view::npos; p = text.find(literal, p + 1))
    if (at(p)) return true;
  return false;
}

}  // namespace

bool is_stock_cpp_only_pattern(std::string_view pattern, long flags) {
  return pattern == kStockPattern && flags == kStockFlags;
}

bool cpp_only_search(const re::Regex& re, std::string_view text) {
  if (any_line_start(re, text)) return true;
  auto at = [&](size_t p) { return matches_at(re, text, p); };
  if (any_occurrence(text, "std::", at) || any_occurrence(text, "operator", at)) return true;
  // "_cast" ends each cast name: try where each name would begin.
  return any_occurrence(text, "_cast", [&](size_t p) {
    for (size_t back : {size_t(6), size_t(7), size_t(11), size_t(5)})  // static dynamic reinterpret const
      if (p >= back && at(p - back)) return true;
    return false;
  });
}

}  // namespace sorvo::cartograph2
