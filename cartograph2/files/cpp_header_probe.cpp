#include "cartograph2/files/cpp_header_probe.h"

#include <cstring>
#include <initializer_list>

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
  if (rest.empty()) return false;
  auto any = [&](std::initializer_list<std::string_view> ks) {
    for (std::string_view k : ks)
      if (rest.starts_with(k)) return true;
    return false;
  };
  switch (rest[0]) {
    case 't': return any({"template"});
    case 'c': return any({"class"});
    case 's': return any({"struct"});
    case 'n': return any({"namespace"});
    case 'p': return any({"public", "protected", "private"});
    case 'u': return any({"using"});
    case 'e': return any({"explicit"});
    case 'v': return any({"virtual"});
    default: return false;
  }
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
// memmem, not string_view::find: find stops at each byte equal to the
// literal's first one, and 's', 'o' and '_' are common in C headers.
template <typename Try>
bool any_occurrence(std::string_view text, std::string_view literal, Try&& at) {
  const char* const base = text.data();
  const char* const end = base + text.size();
  for (const char* p = base; static_cast<size_t>(end - p) >= literal.size();) {
    const void* hit = memmem(p, static_cast<size_t>(end - p), literal.data(), literal.size());
    if (!hit) return false;
    const char* h = static_cast<const char*>(hit);
    if (at(static_cast<size_t>(h - base))) return true;
    p = h + 1;
  }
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
