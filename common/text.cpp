// Python-exact str behaviour over UTF-8. Functions other than the decoder take
// valid UTF-8; malformed bytes never crash them and read as U+FFFD, one per
// maximal invalid subpart, the same units decode_utf8_replace produces.
#include "common/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/errors.h"
#include "common/utf8_decode.h"
#include "common/utf8_encode.h"
#include "unicode_tables.inc"

namespace sorvo::text {

namespace ud = sorvo::unicode_data;

namespace {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline const unsigned char* ubytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Next code point with malformed subparts read as U+FFFD; i < s.size().
inline char32_t step(std::string_view s, size_t& i) {
  const unsigned char* p = ubytes(s) + i;
  if (*p < 0x80) {
    ++i;
    return *p;
  }
  char32_t cp;
  i += decode_utf8_one(p, s.size() - i, cp);
  return cp == kMalformed ? 0xFFFD : cp;
}

// Eight ASCII bytes at p?
inline bool ascii8(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ULL) == 0;
}

// Index of the first non-ASCII byte at or after i (n when there is none).
inline size_t skip_ascii(const unsigned char* p, size_t n, size_t i) {
  // Whole blocks first: one test per 32 bytes.
  while (i + 32 <= n) {
    uint64_t w[4];
    std::memcpy(w, p + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) != 0) break;
    i += 32;
  }
  while (i < n) {
    if (i + 8 <= n && ascii8(p + i)) {
      i += 8;
      continue;
    }
    if (p[i] >= 0x80) break;
    ++i;
  }
  return i;
}

// Start of the code point that ends at `end` (> 0), when the bytes before it
// form one well-formed sequence. False on malformed input: the caller then
// scans forward, since only a forward scan splits bad bytes the decoder's way.
inline bool prev_cp(std::string_view s, size_t end, size_t& start, char32_t& cp) {
  const unsigned char* p = ubytes(s);
  if (p[end - 1] < 0x80) {
    start = end - 1;
    cp = p[end - 1];
    return true;
  }
  size_t k = end - 1;
  int back = 0;
  while (k > 0 && back < 3 && (p[k] & 0xC0) == 0x80) {
    --k;
    ++back;
  }
  char32_t c;
  size_t len = decode_utf8_one(p + k, s.size() - k, c);
  if (c == kMalformed || k + len != end) return false;
  start = k;
  cp = c;
  return true;
}

constexpr uint16_t prop_lookup(char32_t c) {
  if (c > 0x10FFFF) return 0;
  size_t lo = 0, hi = std::size(ud::PROP_RANGES);  // last range with start <= c
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (ud::PROP_RANGES[mid].start <= c) lo = mid;
    else hi = mid;
  }
  return ud::PROP_RANGES[lo].bits;
}

constexpr std::array<uint16_t, 256> make_latin1() {
  std::array<uint16_t, 256> t{};
  for (char32_t c = 0; c < 256; ++c) t[c] = prop_lookup(c);
  return t;
}
constexpr std::array<uint16_t, 256> LATIN1 = make_latin1();

inline uint16_t props(char32_t c) { return c < 256 ? LATIN1[c] : prop_lookup(c); }

template <size_t N>
const ud::CaseRow* case_row(const ud::CaseRow (&rows)[N], char32_t c) {
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (rows[mid].cp < c) lo = mid + 1;
    else hi = mid;
  }
  return lo < N && rows[lo].cp == c ? &rows[lo] : nullptr;
}

// Appends the ASCII run at s[i] through map; returns its end.
template <char (*Map)(char)>
inline size_t append_ascii_run(std::string& out, std::string_view s, size_t i) {
  const unsigned char* bytes = ubytes(s);
  size_t j = i + 1;
  while (j < s.size() && bytes[j] < 0x80) ++j;
  size_t o = out.size();
  out.append(s.data() + i, j - i);
  for (size_t k = o; k < out.size(); ++k) out[k] = Map(out[k]);
  return j;
}

inline void append_row(std::string& out, const ud::CaseRow* r) {
  for (char32_t t : r->to) {
    if (!t) break;
    append_utf8(out, t);
  }
}

// Set of code points given as a UTF-8 string, as str.strip(chars) reads it.
struct CharSet {
  uint64_t ascii[2] = {0, 0};
  std::string_view other;  // the argument, scanned for non-ASCII members
  bool has_other = false;
  explicit CharSet(std::string_view chars) : other(chars) {
    for (size_t i = 0; i < chars.size();) {
      char32_t c = step(chars, i);
      if (c < 128) ascii[c >> 6] |= uint64_t(1) << (c & 63);
      else has_other = true;
    }
  }
  bool contains(char32_t c) const {
    if (c < 128) return (ascii[c >> 6] >> (c & 63)) & 1;
    if (!has_other) return false;
    for (size_t i = 0; i < other.size();)
      if (step(other, i) == c) return true;
    return false;
  }
};

template <class In>
size_t lstrip_end(std::string_view s, In in) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!in(step(s, j))) break;
    i = j;
  }
  return i;
}

// Length of s[from:] after dropping trailing members.
template <class In>
size_t rstrip_end(std::string_view s, size_t from, In in) {
  size_t end = s.size();
  while (end > from) {
    size_t start;
    char32_t c;
    if (!prev_cp(s, end, start, c)) {
      // Malformed tail: s[from:end] ends on a boundary, so scan it forward.
      size_t last = from;
      for (size_t i = from; i < end;)
        if (!in(step(s, i))) last = i;
      return last;
    }
    if (start < from || !in(c)) break;
    end = start;
  }
  return end;
}

constexpr std::array<uint8_t, 128> make_ascii(uint16_t bit) {
  std::array<uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = (LATIN1[c] & bit) != 0;
  return t;
}
constexpr std::array<uint8_t, 128> ASCII_SPACE = make_ascii(ud::SPACE);

// Index past the spaces (Space) or the non-spaces (!Space) from i.
template <bool Space>
inline size_t skip_while_space(std::string_view s, size_t i) {
  const unsigned char* p = ubytes(s);
  size_t n = s.size();
  // Printable ASCII (0x21-0x7F) is never a space: a word's bytes, nearly
  // all of any word, cost one range test each.
  if constexpr (!Space) {
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes per test: a byte outside 0x21-0x7F has its high bit set
      // in w or in w - 0x21.. (no borrow reaches the lowest such byte), so
      // the lowest flagged byte is the first one that ends the run.
      while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        const uint64_t stop = (w | (w - 0x2121212121212121ULL)) & 0x8080808080808080ULL;
        if (stop) {
          i += static_cast<size_t>(__builtin_ctzll(stop)) >> 3;
          break;
        }
        i += 8;
      }
    }
    while (i < n && static_cast<unsigned char>(p[i] - 0x21) < 0x5F) ++i;
  }
  while (i < n) {
    if (p[i] < 0x80) {
      if (bool(ASCII_SPACE[p[i]]) != Space) break;
      ++i;
    } else {
      size_t j = i;
      if (is_space(step(s, j)) != Space) break;
      i = j;
    }
  }
  return i;
}
inline size_t skip_space(std::string_view s, size_t i) { return skip_while_space<true>(s, i); }
inline size_t skip_word(std::string_view s, size_t i) { return skip_while_space<false>(s, i); }

const auto is_space_fn = [](char32_t c) { return is_space(c); };

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();)
    if (!pred(step(s, i))) return false;
  return true;
}

}  // namespace

// ---- UTF-8 ----

size_t ascii_len(std::string_view s) { return skip_ascii(ubytes(s), s.size(), 0); }

bool detail::is_valid_utf8_scan(std::string_view s) {
  const unsigned char* p = ubytes(s);
  size_t n = s.size(), i = 0;
  while ((i = skip_ascii(p, n, i)) < n) {
    char32_t cp;
    i += decode_utf8_one(p + i, n - i, cp);
    if (cp == kMalformed) return false;
  }
  return true;
}

std::string decode_utf8_replace(std::string_view bytes) {
  const unsigned char* p = ubytes(bytes);
  size_t n = bytes.size(), i = 0;
  std::string out;
  out.reserve(n);
  size_t run = 0;  // start of the pending well-formed run
  while ((i = skip_ascii(p, n, i)) < n) {
    char32_t cp;
    size_t len = decode_utf8_one(p + i, n - i, cp);
    if (cp == kMalformed) {
      out.append(bytes.data() + run, i - run);
      out.append("\xEF\xBF\xBD");
      run = i + len;
    }
    i += len;
  }
  out.append(bytes.data() + run, n - run);
  return out;
}

char32_t next_cp(std::string_view s, size_t& i) {
  if (i >= s.size()) return 0;
  return step(s, i);
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;  // not encodable
  append_utf8_pass(out, cp);
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(step(s, i));
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// ---- code point counting ----

size_t cp_count(std::string_view s) {
  const unsigned char* p = ubytes(s);
  size_t n = s.size(), i = 0, count = 0;
  while (i < n) {
    if (i + 8 <= n && ascii8(p + i)) {
      i += 8;
      count += 8;
      continue;
    }
    step(s, i);
    ++count;
  }
  return count;
}

size_t cp_to_byte(std::string_view s, size_t n) {
  const unsigned char* p = ubytes(s);
  size_t size = s.size(), i = 0;
  while (n > 0 && i < size) {
    if (n >= 8 && i + 8 <= size && ascii8(p + i)) {
      i += 8;
      n -= 8;
      continue;
    }
    step(s, i);
    --n;
  }
  return i;
}

std::string_view cp_prefix(std::string_view s, size_t n) { return s.substr(0, cp_to_byte(s, n)); }

std::string_view cp_slice(std::string_view s, size_t start, size_t stop) {
  size_t a = cp_to_byte(s, start);
  if (stop <= start) return s.substr(a, 0);
  std::string_view rest = s.substr(a);
  return rest.substr(0, cp_to_byte(rest, stop - start));
}

std::string cut(std::string_view s, size_t n, std::string_view mark) {
  size_t b = cp_to_byte(s, n);
  if (b >= s.size()) return std::string(s);
  std::string out;
  out.reserve(b + mark.size());
  out.append(s.data(), b);
  out.append(mark);
  return out;
}

// ---- character classes ----

bool is_space(char32_t c) { return props(c) & ud::SPACE; }
bool is_alnum(char32_t c) { return props(c) & ud::ALNUM; }
bool is_alpha(char32_t c) { return props(c) & ud::ALPHA; }
bool is_decimal(char32_t c) { return props(c) & ud::DECIMAL; }
bool is_digit(char32_t c) { return props(c) & ud::DIGIT; }
bool is_numeric(char32_t c) { return props(c) & ud::NUMERIC; }
bool is_word(char32_t c) { return c == '_' || (props(c) & ud::ALNUM); }
bool is_printable(char32_t c) { return props(c) & ud::PRINTABLE; }
bool is_identifier_start(char32_t c) { return props(c) & ud::IDENT_START; }
bool is_identifier_continue(char32_t c) { return props(c) & ud::IDENT_CONT; }
bool is_linebreak(char32_t c) { return props(c) & ud::LINEBREAK; }

bool str_isspace(std::string_view s) { return all_of(s, [](char32_t c) { return is_space(c); }); }
bool str_isalnum(std::string_view s) { return all_of(s, [](char32_t c) { return is_alnum(c); }); }
bool str_isdigit(std::string_view s) { return all_of(s, [](char32_t c) { return is_digit(c); }); }

bool str_isidentifier(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  if (!is_identifier_start(step(s, i))) return false;
  while (i < s.size())
    if (!is_identifier_continue(step(s, i))) return false;
  return true;
}

// ---- strip ----

std::string_view lstrip(std::string_view s) { return s.substr(lstrip_end(s, is_space_fn)); }
std::string_view rstrip(std::string_view s) { return s.substr(0, rstrip_end(s, 0, is_space_fn)); }
std::string_view strip(std::string_view s) {
  // Printable ASCII ends (the most common case) strip nothing.
  if (!s.empty() && is_printable_ascii(s.front()) && is_printable_ascii(s.back())) return s;
  // An indent of plain spaces is passed over without decoding.
  size_t a = 0;
  while (a < s.size() && s[a] == ' ') ++a;
  a += lstrip_end(s.substr(a), is_space_fn);
  return s.substr(a, rstrip_end(s, a, is_space_fn) - a);
}

std::string_view lstrip_chars(std::string_view s, std::string_view chars) {
  CharSet set(chars);
  return s.substr(lstrip_end(s, [&](char32_t c) { return set.contains(c); }));
}
std::string_view rstrip_chars(std::string_view s, std::string_view chars) {
  CharSet set(chars);
  return s.substr(0, rstrip_end(s, 0, [&](char32_t c) { return set.contains(c); }));
}
std::string_view strip_chars(std::string_view s, std::string_view chars) {
  CharSet set(chars);
  auto in = [&](char32_t c) { return set.contains(c); };
  size_t a = lstrip_end(s, in);
  return s.substr(a, rstrip_end(s, a, in) - a);
}

// ---- split ----

std::vector<std::string_view> split_ws(std::string_view s, long maxsplit) {
  std::vector<std::string_view> out;
  size_t n = s.size(), i = 0;
  for (long left = maxsplit; maxsplit < 0 || left-- > 0;) {
    i = skip_space(s, i);
    if (i == n) return out;
    size_t start = i;
    i = skip_word(s, i);
    out.push_back(s.substr(start, i - start));
  }
  // maxsplit reached: the rest, leading spaces dropped, trailing kept.
  i = skip_space(s, i);
  if (i < n) out.push_back(s.substr(i));
  return out;
}

std::string collapse_ws(std::string_view s) { return collapse_ws_prefix(s, s.size()); }

std::string without_ws(std::string_view s) {
  std::string out;
  append_without_ws(out, s);
  return out;
}

void append_without_ws(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  size_t n = s.size(), i = 0;
  while ((i = skip_space(s, i)) < n) {
    size_t start = i;
    i = skip_word(s, i);
    out.append(s.data() + start, i - start);
  }
}

std::string collapse_ws_prefix(std::string_view s, size_t max_bytes) {
  std::string out;
  append_collapse_ws_prefix(out, s, max_bytes);
  return out;
}

void append_collapse_ws_prefix(std::string& out, std::string_view s, size_t max_bytes) {
  const size_t base = out.size();
  max_bytes = std::min(max_bytes, s.size());
  // The piece is at most max_bytes + 1 bytes: written in place, words by
  // memcpy, instead of one string append per word and space.
  const size_t room = max_bytes + 1;
  out.resize(base + room);
  char* o = out.data() + base;
  const unsigned char* p = ubytes(s);
  size_t w = 0, n = s.size(), i = 0;
  while (w <= max_bytes && (i = skip_space(s, i)) < n) {
    size_t start = i;
    i = skip_word(s, i);
    // Words parted by one plain space (most of any code) are already
    // collapsed: copied as one run, as far as the piece can hold.
    while (i + 1 < n && p[i] == ' ' && static_cast<unsigned char>(p[i + 1] - 0x21) < 0x5F && w + (i - start) < room)
      i = skip_word(s, i + 1);
    if (w) o[w++] = ' ';
    size_t len = std::min(i - start, room - w);  // w <= room
    std::memcpy(o + w, s.data() + start, len);
    w += len;
  }
  out.resize(base + w);
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep, long maxsplit) {
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string_view> out;
  size_t i = 0;
  for (long left = maxsplit; maxsplit < 0 || left-- > 0;) {
    size_t pos = s.find(sep, i);
    if (pos == std::string_view::npos) break;
    out.push_back(s.substr(i, pos - i));
    i = pos + sep.size();
  }
  out.push_back(s.substr(i));
  return out;
}

std::vector<std::string_view> rsplit(std::string_view s, std::string_view sep, long maxsplit) {
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string_view> out;
  size_t j = s.size();
  for (long left = maxsplit; maxsplit < 0 || left-- > 0;) {
    if (j < sep.size()) break;
    size_t pos = s.rfind(sep, j - sep.size());
    if (pos == std::string_view::npos) break;
    out.push_back(s.substr(pos + sep.size(), j - pos - sep.size()));
    j = pos;
  }
  out.push_back(s.substr(0, j));
  return {out.rbegin(), out.rend()};
}

std::pair<size_t, size_t> detail::next_line(std::string_view s, size_t line) {
  static constexpr std::array<uint8_t, 128> ascii_break = make_ascii(ud::LINEBREAK);
  const unsigned char* p = ubytes(s);
  size_t n = s.size(), i = line;
  if (i >= n) return {std::string_view::npos, std::string_view::npos};
  while (i < n) {
    // Bytes from 0x20 to 0x7F break no line: eight at a time up to one
    // below or above them.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      const uint64_t high = 0x8080808080808080ULL;
      if (((w - 0x2020202020202020ULL) & ~w & high) | (w & high)) break;
      i += 8;
    }
    if (i >= n) break;
    size_t at = i;
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      if (!ascii_break[b]) continue;
      if (b == '\r' && i < n && p[i] == '\n') ++i;
    } else if (!is_linebreak(step(s, i))) {
      continue;
    }
    return {at, i};
  }
  return {n, n};
}

std::vector<std::string_view> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string_view> out;
  for_each_line(s, keepends, [&](std::string_view line) {
    out.push_back(line);
    return true;
  });
  return out;
}

// ---- case ----

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t n = s.size(), i = 0;
  // Final-sigma context: was the last character that is not case-ignorable cased?
  bool after_cased = false;
  const unsigned char* bytes = ubytes(s);
  while (i < n) {
    if (bytes[i] < 0x80) {
      size_t j = append_ascii_run<ascii_lower>(out, s, i);
      for (size_t k = j; k > i; --k) {
        uint16_t p = LATIN1[bytes[k - 1]];
        if (!(p & ud::CASE_IGNORABLE)) {
          after_cased = p & ud::CASED;
          break;
        }
      }
      i = j;
      continue;
    }
    char32_t c = step(s, i);
    uint16_t p = props(c);
    if (c == 0x3A3) {
      bool final_sigma = after_cased;
      if (final_sigma) {
        size_t j = i;
        char32_t d = 0;
        bool more = false;
        while (j < n) {
          d = step(s, j);
          if (!(props(d) & ud::CASE_IGNORABLE)) {
            more = true;
            break;
          }
        }
        final_sigma = !more || !(props(d) & ud::CASED);
      }
      append_utf8(out, final_sigma ? 0x3C2 : 0x3C3);
    } else if (const ud::CaseRow* r = case_row(ud::LOWER_ROWS, c)) {
      append_row(out, r);
    } else {
      append_utf8(out, c);
    }
    if (!(p & ud::CASE_IGNORABLE)) after_cased = p & ud::CASED;
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t n = s.size(), i = 0;
  const unsigned char* bytes = ubytes(s);
  while (i < n) {
    if (bytes[i] < 0x80) {
      i = append_ascii_run<ascii_upper>(out, s, i);
      continue;
    }
    char32_t c = step(s, i);
    if (const ud::CaseRow* r = case_row(ud::UPPER_ROWS, c)) append_row(out, r);
    else append_utf8(out, c);
  }
  return out;
}

// ---- repr ----

std::string repr(std::string_view s) {
  bool squote = s.find('\'') != std::string_view::npos;
  bool dquote = s.find('"') != std::string_view::npos;
  char quote = squote && !dquote ? '"' : '\'';
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  const unsigned char* bytes = ubytes(s);
  for (size_t i = 0; i < s.size();) {
    unsigned char b = bytes[i];
    if (b >= 0x20 && b < 0x7F) {
      if (b == quote || b == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(b));
        ++i;
        continue;
      }
      size_t j = i + 1;  // a run printed as it stands
      while (j < s.size() && bytes[j] >= 0x20 && bytes[j] < 0x7F && bytes[j] != quote && bytes[j] != '\\') ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    size_t at = i;
    char32_t c;
    i += decode_utf8_one(ubytes(s) + at, s.size() - at, c);
    if (c == kMalformed) out.append("\xEF\xBF\xBD");
    else if (c == '\t') out.append("\\t");
    else if (c == '\n') out.append("\\n");
    else if (c == '\r') out.append("\\r");
    else if (c >= 0x80 && is_printable(c)) out.append(s.data() + at, i - at);
    else {
      int digits;
      if (c <= 0xFF) {
        out.append("\\x");
        digits = 2;
      } else if (c <= 0xFFFF) {
        out.append("\\u");
        digits = 4;
      } else {
        out.append("\\U");
        digits = 8;
      }
      for (int k = digits - 1; k >= 0; --k) out.push_back(hex[(c >> (4 * k)) & 0xF]);
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace sorvo::text
