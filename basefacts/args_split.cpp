/*
 * Cuts argument text into stripped pieces at the commas outside quotes and brackets, in one
 * left-to-right scan that collects each piece as it goes.
 */
#include "basefacts/args_split.h"

#include "common/text.h"

namespace sorvo::basefacts {

std::vector<std::string> split_top_level_args(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  long depth = 0;
  char quote = 0;
  size_t i = 0;
  auto copy_cp = [&](size_t at) {
    // Length of the UTF-8 sequence starting at `at` (1 for ASCII or stray bytes).
    unsigned char b = static_cast<unsigned char>(text[at]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (at + len > text.size()) len = text.size() - at;
    piece.append(text.substr(at, len));
    return len;
  };
  while (i < text.size()) {
    char ch = text[i];
    if (quote) {
      size_t len = copy_cp(i);
      // The character after a backslash is copied along with it, so an escaped quote doesn't end
      // the string.
      if (ch == '\\' && i + 1 < text.size()) {
        i += 1 + copy_cp(i + 1);
        continue;
      }
      if (ch == quote) quote = 0;
      i += len;
      continue;
    }
    if (ch == '"' || ch == '\'' || ch == '`') {
      quote = ch;
      piece += ch;
    } else if (ch == '(' || ch == '[' || ch == '{') {
      ++depth;
      piece += ch;
    } else if (ch == ')' || ch == ']' || ch == '}') {
      --depth;
      piece += ch;
    } else if (ch == ',' && depth == 0) {
      out.emplace_back(text::strip(piece));
      piece.clear();
    } else {
      i += copy_cp(i);
      continue;
    }
    ++i;
  }
  std::string_view last = text::strip(piece);
  // An empty tail is dropped, but an empty piece before a comma is kept: "a,,b," gives "a", "" and
  // "b".
  if (!last.empty()) out.emplace_back(last);
  return out;
}

}  // namespace sorvo::basefacts
