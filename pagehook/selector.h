// Selector text read as flat tokens: the handles a selector names, and the
// per-comma-group view the cascade needs.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"

namespace sorvo::pagehook {

// (ids, classes, tags), compared lexicographically.
struct Specificity {
  long long ids = 0, classes = 0, tags = 0;
  auto operator<=>(const Specificity&) const = default;
};

struct CascadeGroup {
  std::vector<std::string> subject;
  Specificity specificity;
  bool has_state = false;
  bool has_context = false;
  bool universal = false;
};

// The simple-selector tokens of a text, left to right.
std::vector<std::string> selector_tokens(std::string_view text);

// SelectorTarget records {kind, name, combinator}, flat across groups.
Array parse_selector(std::string_view selector);
Value selector_target(std::string_view kind, std::string_view name, std::optional<char> combinator = std::nullopt);

Specificity specificity(const std::vector<std::string>& tokens);

// One group per non-empty comma group; commas inside parentheses or brackets
// do not split (":not(.a, .b)" is one group).
std::vector<CascadeGroup> cascade_groups(std::string_view selector);

// The attribute name of an attribute token, when one can be read.
std::optional<std::string> attribute_name(std::string_view token);

// What the matcher reads of an element.
struct ElementView {
  const Str* id = nullptr;  // nullptr: no id
  std::vector<std::string_view> classes;
  std::vector<std::string_view> attr_names;
  std::string_view tag;
};

bool matches(const std::vector<std::string>& subject, const ElementView& el);

}  // namespace sorvo::pagehook
