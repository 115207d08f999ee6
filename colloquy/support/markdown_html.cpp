/*
 * Works on Markdown line by line and on single URLs. One pass parts block openers from the text
 * above them and tracks fenced code, so that no break is added inside a fence; another measures a
 * body to pick a fence that outlasts it. Both rest on the same count of leading fence characters.
 * The URL test stands apart and shares no state with them.
 */
#include "colloquy/support/markdown_html.h"

#include <algorithm>

#include "common/regex.h"
#include "common/text.h"

namespace sorvo::colloquy {

namespace {

const re::Regex& block_start() {
  static const re::Regex r(kMdBlockStartPattern);
  return r;
}

const re::Regex& fence() {
  static const re::Regex r(kMdFencePattern);
  return r;
}

bool opens_block(std::string_view line) { return block_start().match(line).has_value(); }

}  // namespace

size_t fence_run(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size() || (line[i] != '`' && line[i] != '~')) return 0;
  char c = line[i];
  size_t n = 0;
  while (i + n < line.size() && line[i + n] == c) ++n;
  return n;
}

std::string md_insert_block_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  std::string_view prev;
  size_t open_run = 0;  // the run of the fence we are in; 0 outside
  size_t pos = 0;
  bool first = true;
  while (true) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    bool is_fence = fence().match(line).has_value();
    if (is_fence && open_run == 0) {
      // The fence pattern asks for three marks, so the run stored here is at least 3 and cannot be
      // mistaken for the 0 that means outside.
      open_run = fence_run(line);
    } else if (is_fence && fence_run(line) >= open_run) {
      // Only a run at least as long as the opener's closes the fence.
      open_run = 0;
    } else if (open_run == 0 && !text::strip(prev).empty() && opens_block(line) && !opens_block(prev)) {
      // Together with the separator below this makes an empty line: a paragraph line followed by
      // "- x" gets one, while "- y" under "- x" gets none because prev opens a block too.
      out.push_back('\n');
    }
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
    prev = line;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string fence_for(std::string_view body, bool after_marker) {
  size_t longest = 0;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    longest = std::max(longest, fence_run(line));
    if (after_marker && !line.empty()) longest = std::max(longest, fence_run(line.substr(1)));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // A diff line of + and three backticks gives longest 3 with after_marker, and so a fence of 4;
  // an empty body gets the minimum of 3.
  return std::string(std::max<size_t>(3, longest + 1), '`');
}

bool url_has_unsafe_scheme(std::string_view url) {
  // Browsers drop ASCII tabs and line breaks anywhere and C0 controls and
  // blanks at both ends before they read the scheme.
  std::string u;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') u.push_back(c);
  size_t b = 0, e = u.size();
  while (b < e && static_cast<unsigned char>(u[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(u[e - 1]) <= 0x20) --e;
  std::string_view s(u.data() + b, e - b);
  size_t colon = s.find(':');
  // With no colon, or nothing in front of it, there is no scheme to judge, so a relative link
  // answers false.
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;  // a path, no scheme
  }
  std::string scheme = text::lower(s.substr(0, colon));
  return scheme != "http" && scheme != "https" && scheme != "mailto";
}

}  // namespace sorvo::colloquy
