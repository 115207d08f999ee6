// Markup scanner: the elements of a piece of HTML and the bodies of its
// style and script elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"

namespace sorvo::pagehook {

struct BodyRegion {
  std::string text;
  long long base_line;  // 0-based file row where the body begins
};

struct HtmlScan {
  Array elements;  // HtmlElement records
  std::vector<BodyRegion> css_regions;
  std::vector<BodyRegion> js_regions;
};

// Element ordinals start at first_n and run on in document order.
HtmlScan scan_html(std::string_view html_text, long long base_line, long long first_n);

}  // namespace sorvo::pagehook
