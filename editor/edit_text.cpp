/*
 * Reads a whole file into text with LF line ends and writes text back with the line ends the file
 * used. read_text reports whether the first line end was CR LF; a caller hands that flag to
 * write_text, which restores the ends through stored_bytes.
 */
#include "editor/edit_text.h"

#include <cerrno>

#include "common/file_read.h"
#include "common/text.h"
#include "editor/text_file.h"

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
  // Must come before the next step, which turns each CR LF into LF and consumes raw.
  r.crlf = first_line_end_is_crlf(r.raw);
  r.text = normalize_newlines(std::move(r.raw));
  r.raw.clear();
  return r;
}

std::string stored_bytes(std::string_view text, bool crlf) {
  if (!crlf) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t from = 0;
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', from)) {
    out.append(text, from, lf - from);
    // With crlf set, "a\nb" is stored as "a\r\nb", while "a\r\nb" already copied its CR and gets
    // just the LF.
    out += (lf > 0 && text[lf - 1] == '\r') ? "\n" : "\r\n";
    from = lf + 1;
  }
  out.append(text, from);
  return out;
}

int write_text(const std::string& path, std::string_view text, bool crlf, Publish how) {
  return crlf ? atomic_write(path, stored_bytes(text, true), how) : atomic_write(path, text, how);
}

}  // namespace sorvo::editor
