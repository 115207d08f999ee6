// Byte-level helpers for text that arrives from the host: UTF-8 in which a
// lone surrogate may appear in its three-byte form (the host's strings are
// taken with surrogatepass so that no string is refused).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvo::pagehook {

// The code point at s[i], advancing i; a byte that starts no well-formed
// sequence reads as U+FFFD and advances one byte.
inline char32_t lenient_cp(std::string_view s, size_t& i) {
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { ++i; return c; }
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    char32_t cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
    i += 2;
    return cp;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
    char32_t cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
    if (cp >= 0x800) { i += 3; return cp; }
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    char32_t cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) { i += 4; return cp; }
  }
  ++i;
  return 0xFFFD;
}

// Regex subjects must be valid UTF-8. Host strings may carry lone surrogates:
// a three-byte surrogate becomes U+FFFD (same length, same classes: no word,
// space or punctuation character) and any other undecodable byte (a file
// system escape) becomes U+0001, so match offsets stay valid for the original
// text. Returns nothing when the text needs no change.
inline std::optional<std::string> regex_safe_copy(std::string_view s) {
  std::optional<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    size_t at = i;
    char32_t cp = lenient_cp(s, i);
    bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    bool bad_byte = cp == 0xFFFD && i == at + 1;
    if (!surrogate && !bad_byte) continue;
    if (!out) out.emplace(s);
    if (surrogate) {
      (*out)[at] = '\xEF';
      (*out)[at + 1] = '\xBF';
      (*out)[at + 2] = '\xBD';
    } else {
      (*out)[at] = '\x01';
    }
  }
  return out;
}

}  // namespace sorvo::pagehook
