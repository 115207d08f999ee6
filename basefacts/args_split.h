// Splits a call site's raw argument text at its top-level commas.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::basefacts {

std::vector<std::string> split_top_level_args(std::string_view text);

}  // namespace sorvo::basefacts
