/*
 * Finds element lookups in script text by pattern, without parsing the script, and records each
 * call with its line and the anchors it targets. scan_js takes the matches in text order and
 * lookup_targets translates each argument according to the API called.
 */
#include "pagehook/js_scan.h"

#include <algorithm>

#include "common/text.h"
#include "pagehook/css_scan.h"
#include "pagehook/patterns.h"
#include "pagehook/selector.h"

namespace sorvo::pagehook {

namespace {

Array lookup_targets(std::string_view api, std::string_view arg) {
  Array t;
  if (api == "getElementById") {
    t.push_back(selector_target("id", arg));
  } else if (api == "getElementsByClassName") {
    // One target per class, so "a b" gives two.
    for (std::string_view w : text::split_ws(arg)) t.push_back(selector_target("class", w));
  } else if (api == "getElementsByTagName") {
    t.push_back(selector_target("tag", arg));
  } else if (api == "getElementsByName") {
    // The target is the `name` attribute as such, whatever value was asked for.
    t.push_back(selector_target("attr", "name"));
  } else {
    t = parse_selector(arg);
  }
  return t;
}

}  // namespace

Array scan_js(std::string_view js_text, long long base_line) {
  Array out;
  Subject subj(js_text);
  long long line = base_line + 1;
  size_t counted = 0;  // line feeds before this offset are in `line`
  js_query_re().finditer(subj.text(), [&](const re::Match& m) {
    size_t start = static_cast<size_t>(m.start());
    // Counts only the line feeds since the previous match, which relies on matches arriving in
    // ascending order. With base_line 9 and two line feeds before the first match, the line is 10
    // + 2 = 12.
    line += std::count(js_text.begin() + counted, js_text.begin() + start, '\n');
    counted = start;
    std::string_view api = js_text.substr(m.start(1), m.end(1) - m.start(1));
    std::string_view arg = js_text.substr(m.start(3), m.end(3) - m.start(3));
    Object ref;
    ref.push("api", Value(api));
    ref.push("op", Value("query"));
    ref.push("selector", Value(text::cp_prefix(arg, kSelectorCap)));
    ref.push("targets", Value(lookup_targets(api, arg)));
    ref.push("line", Value(line));
    out.push_back(Value(std::move(ref)));
    return true;
  });
  return out;
}

}  // namespace sorvo::pagehook
