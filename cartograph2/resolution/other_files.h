// The code map's list of repository files that were not analysed.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace sorvo::cartograph2::resolution {

// The cap of the list (also the cap of the code map's unindexed rows; the
// module start-up binds the same value on the host module).
inline constexpr size_t OTHER_FILES_MAX = 300;

// The distinct paths in code-point order; past OTHER_FILES_MAX, the first
// OTHER_FILES_MAX and a marker "... (+N more)".
std::vector<std::string> other_files_list(const std::vector<std::string>& names);

}  // namespace sorvo::cartograph2::resolution
