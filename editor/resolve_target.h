// Turns the path the model names into one absolute path under the root: a
// known file of the code map when the name matches exactly one, otherwise the
// name joined to the root, confined to it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::editor {

struct Resolution {
  enum class Kind { Path, Ambiguous, Outside } kind = Kind::Path;
  std::string path;           // Kind::Path: normalised absolute, links kept
  std::vector<size_t> hits;   // Kind::Ambiguous: indexes into known, in order
};

// Paths are file-system bytes.
Resolution resolve_target(std::string_view root, std::string_view path_str, const std::vector<std::string>& known);

}  // namespace sorvo::editor
