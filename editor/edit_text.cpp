#include "editor/edit_text.h"

#include <cerrno>

#include "common/file_read.h"
#include "common/text.h"

namespace sorvo::editor {

bool first_line_end_is_crlf(std::string_view raw) {
  size_t i = raw.find_first_of("\r\n");
  return i != std::string_view::npos && raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
}

TextRead read_text(const std::string& path) {
  TextRead r;
  if (!read_file_bytes(path, r.raw)) {
    r.err = errno;
    return r;
  }
  if (!text::is_valid_utf8(r.raw)) {
    r.bad_utf8 = true;
    return r;
  }
  r.crlf = first_line_end_is_crlf(r.raw);
  r.text.reserve(r.raw.size());
  for (size_t i = 0; i < r.raw.size(); ++i) {
    char c = r.raw[i];
    if (c == '\r') {
      r.text += '\n';
      if (i + 1 < r.raw.size() && r.raw[i + 1] == '\n') ++i;
    } else {
      r.text += c;
    }
  }
  return r;
}

std::string stored_bytes(std::string_view text, bool crlf) {
  if (!crlf) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

int write_text(const std::string& path, std::string_view text, bool crlf, Publish how) {
  return atomic_write(path, stored_bytes(text, crlf), how);
}

}  // namespace sorvo::editor
