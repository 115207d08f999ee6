// Resolved paths and containment, for confining reads to a tree.
#pragma once
#include <optional>
#include <string>

namespace sorvo {

// realpath(3) of p ("" is "."); nullopt on any error, and for a path holding NUL.
std::optional<std::string> real_path(const std::string& p);
// A resolved path strictly below a resolved root.
bool path_inside(const std::string& real, const std::string& root);

}  // namespace sorvo
