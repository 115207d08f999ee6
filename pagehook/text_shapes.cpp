#include "pagehook/text_shapes.h"

#include "common/text.h"
#include "pagehook/utf8_scan.h"

namespace sorvo::pagehook {

// One forward pass: a "{" counts when a selector character was seen since the
// last delimiter; its declaration test reads only up to the next brace, so no
// character is read more than twice.
bool css_shaped(std::string_view s) {
  const size_t n = s.size();
  bool selector = false;
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '{') {
      if (selector) {
        bool colon = false;
        for (size_t j = i + 1; j < n; ++j) {
          char d = s[j];
          if (d == '{' || d == '}') break;
          if (d == ':') colon = true;
          else if (d == ';' && colon) return true;
        }
      }
      selector = false;
      ++i;
    } else if (c == '}' || c == ';') {
      selector = false;
      ++i;
    } else if (c < 0x80) {
      if (!selector) selector = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      ++i;
    } else {
      char32_t cp = lenient_cp(s, i);
      if (!selector) selector = text::is_word(cp);
    }
  }
  return false;
}

std::string string_content(std::string_view text_in) {
  size_t i = 0;
  while (i < text_in.size() && ((text_in[i] >= 'A' && text_in[i] <= 'Z') || (text_in[i] >= 'a' && text_in[i] <= 'z'))) ++i;
  std::string_view rest = text_in.substr(i);
  size_t qlen;
  if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) qlen = 3;
  else if (rest.starts_with("\"") || rest.starts_with("'")) qlen = 1;
  else return std::string(text_in);
  std::string_view q = rest.substr(0, qlen);
  const size_t head = i + qlen;  // all ASCII: bytes equal characters here
  std::string out(head, ' ');
  out.append(text_in.substr(head));
  std::string_view stripped = text::rstrip(out);
  // The closing run must lie wholly after the opening one (both are ASCII, so
  // byte and character positions agree at both ends).
  if (stripped.size() >= head + qlen && stripped.ends_with(q)) {
    for (size_t k = stripped.size() - qlen; k < stripped.size(); ++k) out[k] = ' ';
  }
  return out;
}

}  // namespace sorvo::pagehook
