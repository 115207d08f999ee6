// UTF-8 decoding of one sequence, as the host's decoder reads it; shared by
// the text and JSON code.
#pragma once
#include <cstddef>

namespace sorvo::text {

// What decode_utf8_one gives for a malformed subpart.
inline constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes the sequence at p (n > 0 bytes available). Returns its length; cp is
// kMalformed for a maximal invalid subpart (length >= 1), as CPython's decoder splits them.
inline size_t decode_utf8_one(const unsigned char* p, size_t n, char32_t& cp) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t need;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;        // overlong
    else if (b0 == 0xED) hi = 0x9F;   // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;        // overlong
    else if (b0 == 0xF4) hi = 0x8F;   // above U+10FFFF
  } else {
    cp = kMalformed;
    return 1;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (k >= n || p[k] < lo || p[k] > hi) {
      cp = kMalformed;
      return k;
    }
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (p[k] & 0x3F);
  }
  cp = c;
  return need + 1;
}

}  // namespace sorvo::text
