// Web fragments held in Python string literals.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::pagehook {

// Literals whose source span is at most this many bytes are not examined.
constexpr long long kMinEmbed = 32;

struct EmbeddedRegion {
  std::string kind;    // "html", "css" or "js"
  std::string text;    // the literal with prefix and delimiters blanked
  long long base_line; // 0-based file row where the literal begins
};

// "html", "js", "css", or nothing for text without recognised web content.
std::optional<std::string> classify_region(std::string_view text);

// Every classified string literal of a Python source file, in source order.
// Throws when the Python grammar is unavailable. Safe without the GIL.
std::vector<EmbeddedRegion> embedded_regions(std::string_view source_text);

}  // namespace sorvo::pagehook
