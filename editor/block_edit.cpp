/*
 * Replaces or inserts a block of whole lines in an existing file. The request is checked first:
 * path, mode, readability, then the position, which comes from an anchor text or from line
 * numbers. The file is cut into views on its lines, the new text is joined from the kept head, the
 * block and the kept tail, and one write at the end stores it. Each problem before that write
 * returns early, so the file stays as it was. The outcome carries a refusal, a failure,
 * undecodable bytes or the result.
 */
#include "editor/block_edit.h"

#include <sys/stat.h>

#include <string_view>

#include "common/text.h"
#include "editor/host_path.h"
#include "editor/edit_text.h"

namespace sorvo::editor {

namespace {

size_t count_lf(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Non-overlapping occurrences, as str.count; pos gets the first one.
size_t count_occurrences(std::string_view hay, std::string_view needle, size_t& pos) {
  size_t n = 0;
  for (size_t i = hay.find(needle); i != std::string_view::npos; i = hay.find(needle, i + needle.size())) {
    if (n++ == 0) pos = i;
  }
  return n;
}

bool ends_with_line_break(std::string_view line) {
  if (line.empty()) return false;
  // Steps back over UTF-8 continuation bytes to the first byte of the last character, so E2 80 A8
  // is decoded from E2 and not from its final byte.
  size_t i = line.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) --i;
  size_t j = i;
  return text::is_linebreak(text::next_cp(line, j));
}

std::string start_range_error(const LineNo& s, size_t n) {
  return "start_line " + s.text + " is out of range (file has " + std::to_string(n) + " lines)";
}

}  // namespace

BlockOutcome apply_block(const BlockRequest& req) {
  BlockOutcome out;
  // Comes before the stat, so a path outside the root is refused without revealing whether it
  // exists.
  if (!within_root(req.root, req.path)) {
    out.refusal = "path escapes the project root";
    return out;
  }
  struct stat st;
  if (::stat(req.path.c_str(), &st) != 0) {
    out.refusal = req.path + " does not exist (create_file makes new files)";
    return out;
  }
  const std::string& mode = req.mode;
  bool replace = mode == "replace", before = mode == "insert_before", after = mode == "insert_after";
  if (!replace && !before && !after) {
    out.refusal = "unknown mode '" + mode + "' (replace | insert_before | insert_after)";
    return out;
  }
  TextRead file = read_text(req.path);
  if (file.err) {
    out.failure = {file.err, req.path};
    return out;
  }
  if (file.bad_utf8) {
    out.bad_utf8 = true;
    out.raw = std::move(file.raw);
    return out;
  }
  const std::string& text = file.text;

  // Local copies, because a non-empty anchor overrides the requested lines: both ends for replace,
  // only the start for an insert, which does not use end.
  LineNo start = req.start, end = req.end;
  if (!req.anchor.empty()) {
    size_t pos = 0, count = count_occurrences(text, req.anchor, pos);
    if (count == 0) {
      out.refusal =
          "anchor not found in the file's current text -- re-read the region (it may have changed) or address by "
          "line number";
      return out;
    }
    if (count > 1) {
      out.refusal =
          "anchor occurs " + std::to_string(count) + " times -- include more surrounding text so it matches exactly once";
      return out;
    }
    // With three LFs before the match and two inside the anchor, first is 4 and last is 6.
    long long first = 1 + static_cast<long long>(count_lf(std::string_view(text).substr(0, pos)));
    long long last = first + static_cast<long long>(count_lf(req.anchor));
    if (replace) {
      start = LineNo::of(first);
      end = LineNo::of(last);
    } else {
      start = LineNo::of(before ? first : last);
    }
  }
  if (!start.given) {
    out.refusal = "give either start_line or anchor";
    return out;
  }
  // These views point into file.text, which must stay unchanged until result has been joined.
  std::vector<std::string_view> lines = text::splitlines(text, true);
  const size_t n = lines.size();
  const long long top = static_cast<long long>(n) + (before ? 1 : 0);
  if (start.value < 1 || start.value > top) {
    out.refusal = start_range_error(start, n);
    return out;
  }
  if (!end.given) end = start;
  if (replace && (end.value < start.value || end.value > static_cast<long long>(n))) {
    out.refusal = "end_line " + end.text + " is out of range (start " + start.text + ", file has " +
                  std::to_string(n) + " lines)";
    return out;
  }

  std::vector<std::string_view> block = text::splitlines(req.content, true);
  std::string block_tail;  // the last block line when it needs an LF
  // Gives the block a final LF so that the next kept line does not run into it. Empty content
  // gives no block lines at all, so replace then deletes the range.
  if (!block.empty() && block.back().back() != '\n') {
    block_tail = std::string(block.back()) + "\n";
    block.back() = block_tail;
  }
  const size_t s = static_cast<size_t>(start.value);
  size_t keep_head, resume;  // lines [0, keep_head) before the block, [resume, n) after it
  if (replace) {
    keep_head = s - 1;
    resume = static_cast<size_t>(end.value);
    for (size_t i = keep_head; i < resume; ++i) {
      // Only the reported copy loses its trailing LF; lines[i] itself is not changed.
      std::string_view line = lines[i];
      while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      out.replaced.emplace_back(line);
    }
  } else {
    keep_head = before ? s - 1 : s;
    resume = keep_head;
  }

  std::string result;
  result.reserve(text.size() + req.content.size() + 1);
  for (size_t i = 0; i < keep_head; ++i) result += lines[i];
  // A block going right after a last line without a line end starts a line
  // of its own.
  if (!block.empty() && keep_head == n && n > 0 && !ends_with_line_break(lines[n - 1])) result += '\n';
  for (std::string_view b : block) result += b;
  for (size_t i = resume; i < n; ++i) result += lines[i];

  if (int err = write_text(req.path, result, file.crlf)) {
    out.failure = {err, req.path};
    return out;
  }
  out.at = start.value;
  // Moved only now, when no view into the text is needed any more.
  out.before_text = std::move(file.text);
  return out;
}

}  // namespace sorvo::editor
