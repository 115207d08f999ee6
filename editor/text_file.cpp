/*
 * Reads a file's bytes, insists on valid UTF-8, and hands back the text with LF line ends; the BOM
 * helper is separate and is not applied by the read.
 */
#include "editor/text_file.h"

#include <Python.h>

#include "common/errors.h"
#include "common/file_read.h"
#include "common/text.h"

namespace sorvo::editor {

std::string normalize_newlines(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += '\n';
      // Skipping the LF of a CR LF pair keeps it one line end, so line numbers stay right: a CR LF
      // b gives two lines, not three.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view without_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

std::optional<std::string> read_text_file(const std::string& fs_path) {
  std::string bytes;
  if (!read_file_bytes(fs_path, bytes)) return std::nullopt;
  if (!text::is_valid_utf8(bytes)) {
    // Let the host's codec raise its own error with the exact position.
    PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (!s) throw PythonError();
    Py_DECREF(s);
  }
  return normalize_newlines(std::move(bytes));
}

}  // namespace sorvo::editor
