// Text rules that reproduce the host's str behaviour exactly (Unicode classes
// and case maps come from the building interpreter). Strings are UTF-8.
// Every function but decode_utf8_replace expects valid UTF-8; malformed bytes
// never crash them and read as U+FFFD, one per maximal invalid subpart (the
// units decode_utf8_replace replaces). lower, upper and repr write those as
// U+FFFD; every other result is input bytes copied or viewed unchanged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvo::text {

// bytes.decode("utf-8", "replace"): one U+FFFD per maximal invalid subpart.
std::string decode_utf8_replace(std::string_view bytes);
namespace detail {
bool is_valid_utf8_scan(std::string_view s);
}  // namespace detail
// Short ASCII (most names and tokens) is told inline, the rest by a scan.
inline bool is_valid_utf8(std::string_view s) {
  if (s.size() <= 16) {
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);
    if (any < 0x80) return true;
  }
  return detail::is_valid_utf8_scan(s);
}
// Length of the leading run of ASCII bytes of s.
size_t ascii_len(std::string_view s);
// A printable ASCII byte (0x21-0x7E), which strip() never removes.
inline bool is_printable_ascii(char c) { return static_cast<unsigned char>(c - 0x21) < 0x5E; }
// The text of `bytes`: the bytes themselves when they are valid UTF-8 (no
// copy), else their decoding, held in `decoded`.
inline std::string_view valid_or_decoded(std::string_view bytes, std::string& decoded) {
  if (is_valid_utf8(bytes)) return bytes;
  return decoded = decode_utf8_replace(bytes);
}

// Code point at s[i] of valid UTF-8; advances i (returns 0, i unchanged, at the end).
char32_t next_cp(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);  // surrogates and > U+10FFFF as U+FFFD
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

// len(s), s[:n], s[a:b] counted in code points (valid UTF-8 input).
size_t cp_count(std::string_view s);
std::string_view cp_prefix(std::string_view s, size_t n);
std::string_view cp_slice(std::string_view s, size_t start, size_t stop);
// Byte offset of code point index n (clamped to s.size()).
size_t cp_to_byte(std::string_view s, size_t n);

// Character classes of str methods and re's \w, \d, \s for str patterns.
bool is_space(char32_t c);
bool is_alnum(char32_t c);
bool is_alpha(char32_t c);
bool is_decimal(char32_t c);  // re \d
bool is_digit(char32_t c);
bool is_numeric(char32_t c);
bool is_word(char32_t c);  // re \w: alnum or '_'
bool is_printable(char32_t c);
bool is_identifier_start(char32_t c);
bool is_identifier_continue(char32_t c);
bool is_linebreak(char32_t c);  // a str.splitlines() boundary
// The value of an ASCII hexadecimal digit, -1 for anything else.
inline int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}
// Whole-string predicates, as str.isspace() etc. (false on "").
bool str_isspace(std::string_view s);
bool str_isalnum(std::string_view s);
bool str_isdigit(std::string_view s);
bool str_isidentifier(std::string_view s);

// str.strip() / lstrip() / rstrip() without arguments, and with a char set.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
std::string_view strip_chars(std::string_view s, std::string_view chars);
std::string_view lstrip_chars(std::string_view s, std::string_view chars);
std::string_view rstrip_chars(std::string_view s, std::string_view chars);

// str.split() without arguments; str.split(sep, maxsplit); str.rsplit(sep, maxsplit).
// An empty sep throws ValueError("empty separator"), as the host does. sep is
// matched byte for byte (exact on valid UTF-8).
std::vector<std::string_view> split_ws(std::string_view s, long maxsplit = -1);
std::vector<std::string_view> split(std::string_view s, std::string_view sep, long maxsplit = -1);
std::vector<std::string_view> rsplit(std::string_view s, std::string_view sep, long maxsplit = -1);
// " ".join(s.split())
std::string collapse_ws(std::string_view s);
// Every white-space character removed ("".join(s.split())).
std::string without_ws(std::string_view s);
// Appends without_ws(s) to out.
void append_without_ws(std::string& out, std::string_view s);
// collapse_ws(s), or a prefix of it longer than max_bytes bytes: for callers
// that keep only its first max_bytes bytes (or fewer) and whether there is more.
std::string collapse_ws_prefix(std::string_view s, size_t max_bytes);
// Appends collapse_ws_prefix(s, max_bytes) to out.
void append_collapse_ws_prefix(std::string& out, std::string_view s, size_t max_bytes);
// str.splitlines(keepends)
std::vector<std::string_view> splitlines(std::string_view s, bool keepends = false);
// The lines of splitlines(s, keepends) handed to f in order until f returns false.
template <class F>
void for_each_line(std::string_view s, bool keepends, F&& f);

// str.lower() / str.upper() with full case mapping.
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// repr(str)
std::string repr(std::string_view s);

// Cut to n code points and append mark when longer (mark not counted in n).
std::string cut(std::string_view s, size_t n, std::string_view mark);

namespace detail {
// The end of the line starting at `line` (its break excluded) and the start
// of the next one; {npos, npos} when none starts there.
std::pair<size_t, size_t> next_line(std::string_view s, size_t line);
}  // namespace detail

template <class F>
void for_each_line(std::string_view s, bool keepends, F&& f) {
  size_t line = 0;
  while (true) {
    auto [end, next] = detail::next_line(s, line);
    if (next == std::string_view::npos) return;
    if (!f(s.substr(line, (keepends ? next : end) - line))) return;
    line = next;
  }
}

}  // namespace sorvo::text
