// Stylesheet scanner: the rule sets of a piece of CSS as StyleRule records.
#pragma once

#include <string_view>

#include "common/value.h"

namespace sorvo::pagehook {

// Declaration values keep at most this many characters; selectors 160.
constexpr size_t kValueCap = 100;
constexpr size_t kSelectorCap = 160;

// StyleRule records in document order; lines are base_line + row + 1.
// Throws when the CSS grammar is unavailable or the nesting is too deep.
Array scan_css(std::string_view css_text, long long base_line);

// The DeclarationMap of an element's style attribute.
Object parse_inline_style(std::string_view style_text);

}  // namespace sorvo::pagehook
