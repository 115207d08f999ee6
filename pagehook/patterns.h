// The module's regular expressions, compiled once on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/regex.h"

namespace sorvo::pagehook {

struct PatternDef {
  const char* name;     // module constant name
  const char* pattern;  // Python re syntax
  uint32_t flags;
};

// Every pattern the module exposes as a constant, in a fixed order.
extern const PatternDef kPatternDefs[];
extern const size_t kPatternDefCount;

const re::Regex& html_tag_re();
const re::Regex& js_markers_re();
const re::Regex& sel_token_re();
const re::Regex& combinator_re();
const re::Regex& attr_name_re();
const re::Regex& js_query_re();
const re::Regex& url_ref_re();

// A regex subject: the text itself, or a same-offset copy when it holds lone
// surrogates (see utf8_scan.h). Offsets of matches apply to the original.
class Subject {
 public:
  explicit Subject(std::string_view s);
  std::string_view text() const { return view_; }

 private:
  std::optional<std::string> safe_;
  std::string_view view_;
};

}  // namespace sorvo::pagehook
