#include "colloquy/support/defuse.h"

#include "colloquy/support/html_text.h"

namespace sorvo::colloquy {

const std::string& anchor_pattern() {
  static const std::string p =
      "<a\\b[^>]*?\\bhref[ \\t\\n\\r\\f]*=[ \\t\\n\\r\\f]*"
      "(?:\"([^\"]*)\"|'([^']*)'|([^ \\t\\n\\r\\f>\"'][^ \\t\\n\\r\\f>]*))"
      "[^>]*>(.*?)</a>";
  return p;
}

const re::Regex& anchor_re() {
  static const re::Regex rx(anchor_pattern(), re::DOTALL | re::IGNORECASE);
  return rx;
}

namespace {

const re::Regex& web_scheme_re() {
  static const re::Regex rx("https?://", re::IGNORECASE);
  return rx;
}

std::string defuse_once(std::string_view html) {
  return anchor_re().sub(
      [](const re::Match& m) {
        std::string_view raw = m.has(1) ? m.group(1) : m.has(2) ? m.group(2) : m.group(3);
        std::string href = html_unescape(raw);
        if (!web_scheme_re().match(href)) return std::string(m.group(4));
        return "<a href=\"" + html_escape(href) + "\" target=\"_blank\" rel=\"noopener noreferrer\">" +
               std::string(m.group(4)) + "</a>";
      },
      html);
}

}  // namespace

std::string defuse_anchors(std::string_view html) {
  // A link's text may itself hold an anchor start (nested anchors), which only
  // a further pass reaches; passes repeat until nothing changes. Each pass
  // either leaves the text as it is or removes an anchor tag, or puts anchors
  // into their settled form.
  std::string cur = defuse_once(html);
  for (;;) {
    std::string next = defuse_once(cur);
    if (next == cur) return cur;
    cur = std::move(next);
  }
}

}  // namespace sorvo::colloquy
