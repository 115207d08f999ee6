#include "pagehook/regions.h"

#include "pagehook/patterns.h"
#include "pagehook/text_shapes.h"
#include "pagehook/ts_util.h"

namespace sorvo::pagehook {

std::optional<std::string> classify_region(std::string_view text) {
  Subject subj(text);
  auto tag = html_tag_re().search(subj.text());
  auto marker = js_markers_re().search(subj.text());
  // A page fragment begins with its markup; a tag deep inside a script (an
  // inner-HTML template) must not turn the script into markup.
  if (tag && (!marker || tag->start() <= marker->start())) return std::string("html");
  // Scripts' object literals also have the rule shape, so JS wins over CSS.
  if (marker) return std::string("js");
  if (css_shaped(text)) return std::string("css");
  return std::nullopt;
}

std::vector<EmbeddedRegion> embedded_regions(std::string_view source_text) {
  std::vector<EmbeddedRegion> out;
  grammar::TreePtr tree = parse_or_throw("python", source_text);
  // Pre-order walk with one cursor: no native recursion, however deep the tree.
  Cursor c(ts_tree_root_node(tree.get()));
  TSTreeCursor* cur = c.get();
  for (;;) {
    TSNode n = ts_tree_cursor_current_node(cur);
    if (ts_node_end_byte(n) - ts_node_start_byte(n) > kMinEmbed && is_type(n, "string")) {
      std::string body = string_content(node_text(n, source_text));
      if (auto kind = classify_region(body)) out.push_back({std::move(*kind), std::move(body), start_row(n)});
    }
    if (ts_tree_cursor_goto_first_child(cur)) continue;
    while (!ts_tree_cursor_goto_next_sibling(cur)) {
      if (!ts_tree_cursor_goto_parent(cur)) return out;
    }
  }
}

}  // namespace sorvo::pagehook
