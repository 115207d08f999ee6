// The editor's one primitive for changing an existing file: replace whole
// lines, or put a block above or below a line, addressed by number or by an
// anchor snippet that occurs exactly once.
#pragma once
#include <string>
#include <vector>

#include "editor/create_delete.h"

namespace sorvo::editor {

// A line number as the caller gave it. Values beyond 64 bits are clamped
// (far outside any file) and keep their decimal text for messages.
struct LineNo {
  bool given = false;
  long long value = 0;
  std::string text;
  static LineNo of(long long v) { return {true, v, std::to_string(v)}; }
};

struct BlockRequest {
  std::string root, path;  // file-system bytes
  LineNo start, end;
  std::string content, mode;
  std::string anchor;      // empty: absent
};

struct BlockOutcome {
  std::string refusal;
  FsFailure failure;       // a read or write that failed
  bool bad_utf8 = false;   // the file's bytes (in raw) are not UTF-8
  std::string raw;
  std::vector<std::string> replaced;
  long long at = 0;
  std::string before_text;
};

BlockOutcome apply_block(const BlockRequest& req);

}  // namespace sorvo::editor
