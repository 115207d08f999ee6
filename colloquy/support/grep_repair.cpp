/*
 * Walks a pattern once by code point, marking brackets left without a partner, then copies it with
 * a backslash before each marked one.
 */
#include "colloquy/support/grep_repair.h"

#include <vector>

#include "common/text.h"

namespace sorvo::colloquy {

std::string repair_unbalanced(std::string_view pattern) {
  std::u32string p = text::to_u32(pattern);
  std::vector<bool> escape(p.size(), false);
  std::vector<size_t> open;
  long class_start = -1;
  size_t i = 0;
  while (i < p.size()) {
    char32_t c = p[i];
    if (c == U'\\') {
      i += 2;  // an escaped character is never examined
      continue;
    }
    // Parentheses inside a class are literal, so "[(]" comes back unchanged.
    if (class_start >= 0) {
      if (c == U']') class_start = -1;
    } else if (c == U'[') {
      class_start = static_cast<long>(i);
    } else if (c == U'(') {
      open.push_back(i);
    } else if (c == U')') {
      // In "a)(b" the first has no partner and the second stays open, so both are escaped.
      if (!open.empty()) open.pop_back();
      else escape[i] = true;
    }
    ++i;
  }
  for (size_t at : open) escape[at] = true;
  if (class_start >= 0) escape[static_cast<size_t>(class_start)] = true;
  std::string out;
  out.reserve(pattern.size() + 8);
  for (size_t k = 0; k < p.size(); ++k) {
    if (escape[k]) out.push_back('\\');
    text::append_utf8(out, p[k]);
  }
  return out;
}

}  // namespace sorvo::colloquy
