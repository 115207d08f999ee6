// Link defusing for rendered HTML shown in the host page: a link to a web
// address opens in a new browsing context without access to the page; every
// other link collapses to its text.
#pragma once
#include <string>
#include <string_view>

#include "common/regex.h"

namespace sorvo::colloquy {

// One anchor element with its href double-quoted, single-quoted or bare
// (groups 1, 2, 3: only one takes part) and its inner HTML up to the first
// closing tag (group 4). Dot matches line breaks; case is ignored.
const std::string& anchor_pattern();
const re::Regex& anchor_re();

// Every anchor the pattern matches rebuilt or replaced by its inner HTML.
// Defusing the result again changes nothing.
std::string defuse_anchors(std::string_view html);

}  // namespace sorvo::colloquy
