#include "cartograph2/files/cpp_header_probe.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The places where a match can start, each once: every line start (tried
// when its first non-blank could open a line-anchored branch) and every
// occurrence of "std::", "operator" and "_cast" (tried where each cast name
// would begin). The order they are tried in does not change the answer.
class Probe {
 public:
  Probe(const re::Regex& re, std::string_view text) : re_(re), t_(text) {}

  bool line_at(size_t line) const {
    size_t i = line;
    while (i < t_.size() && (t_[i] == ' ' || t_[i] == '\t')) ++i;
    return i < t_.size() && opens_anchored_branch(t_.substr(i)) && at(line);
  }

  // q holds the first byte of one of the pairs "\n?", "d:", "op", "_c".
  bool pair_at(size_t q) const {
    switch (t_[q]) {
      case '\n': return q + 1 < t_.size() && line_at(q + 1);
      case 'd': return q >= 2 && t_.compare(q - 2, 5, "std::") == 0 && at(q - 2);
      case 'o': return t_.compare(q, 8, "operator") == 0 && at(q);
      case '_':
        if (t_.compare(q, 5, "_cast") != 0) return false;
        for (size_t back : {size_t(6), size_t(7), size_t(11), size_t(5)})  // static dynamic reinterpret const
          if (q >= back && at(q - back)) return true;
        return false;
      default: return false;
    }
  }

  static bool pair_starts(char a, char b) {
    return a == '\n' || (a == 'd' && b == ':') || (a == 'o' && b == 'p') || (a == '_' && b == 'c');
  }

 private:
  bool at(size_t pos) const { return re_.match(t_, pos).has_value(); }
  const re::Regex& re_;
  std::string_view t_;
};

}  // namespace

bool is_stock_cpp_only_pattern(std::string_view pattern, long flags) {
  return pattern == kStockPattern && flags == kStockFlags;
}

// One pass over the text: sixteen bytes at a time are tested for the bytes
// that can precede a place to try (a newline, or the rarest pair of bytes of
// a literal), and only there is anything compared.
bool cpp_only_search(const re::Regex& re, std::string_view text) {
  const Probe probe(re, text);
  if (probe.line_at(0)) return true;
  const size_t n = text.size();
  const char* p = text.data();
  size_t q = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n'), d = _mm_set1_epi8('d'), colon = _mm_set1_epi8(':'),
                o = _mm_set1_epi8('o'), pp = _mm_set1_epi8('p'), us = _mm_set1_epi8('_'), c = _mm_set1_epi8('c');
  for (; q + 17 <= n; q += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q + 1));
    __m128i hit = _mm_cmpeq_epi8(a, nl);
    hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(a, d), _mm_cmpeq_epi8(b, colon)));
    hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(a, o), _mm_cmpeq_epi8(b, pp)));
    hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(a, us), _mm_cmpeq_epi8(b, c)));
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit)); m; m &= m - 1)
      if (probe.pair_at(q + static_cast<size_t>(__builtin_ctz(m)))) return true;
  }
#endif
  for (; q < n; ++q)
    if (Probe::pair_starts(p[q], q + 1 < n ? p[q + 1] : '\0') && probe.pair_at(q)) return true;
  return false;
}

}  // namespace sorvo::cartograph2
