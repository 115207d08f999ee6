// The editor's whole-file text reads and writes: strict UTF-8, CR LF and a
// lone CR read as LF. A file whose first line end is CR LF is written back
// with CR LF, so an edit does not rewrite every line of a Windows file.
#pragma once
#include <string>
#include <string_view>

#include "common/atomic_write.h"

namespace sorvo::editor {

struct TextRead {
  int err = 0;            // errno of a failed read
  bool bad_utf8 = false;  // the bytes (in raw) are not UTF-8
  std::string raw;        // kept only when the bytes are not UTF-8
  std::string text;
  bool crlf = false;
};

TextRead read_text(const std::string& path);

// The first line end of raw bytes is CR LF.
bool first_line_end_is_crlf(std::string_view raw);

// The bytes that store text: with crlf each LF that no CR precedes becomes
// CR LF (an LF that arrived as CR LF is written once).
std::string stored_bytes(std::string_view text, bool crlf);

// Writes text whole through the atomic writer; returns 0 or errno.
int write_text(const std::string& path, std::string_view text, bool crlf, Publish how = Publish::Replace);

}  // namespace sorvo::editor
