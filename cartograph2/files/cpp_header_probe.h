// Whether a ".h" header's text uses a construct only C++ has: the header
// promotion pattern searched over the text, with a fast path for the stock
// pattern.
#pragma once
#include <string_view>

#include "common/regex.h"

namespace sorvo::cartograph2 {

// Whether `pattern` (the host's pattern text and re flags) is the stock
// promotion pattern, whose matches can only start where cpp_only_search looks.
bool is_stock_cpp_only_pattern(std::string_view pattern, long flags);

// re.search(text) is not None, for the stock pattern compiled as `re`: a
// match can only start at a line start whose first non-blank character can
// open a line-anchored branch, or where one of the branches' literals
// (`std::`, a cast name, `operator`) starts, so only those places are tried.
bool cpp_only_search(const re::Regex& re, std::string_view text);

}  // namespace sorvo::cartograph2
