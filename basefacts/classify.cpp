/*
 * Sorts declaration types into display categories, splits paths into components and builds
 * directory ids from such components.
 */
#include "basefacts/classify.h"

namespace sorvo::basefacts {

std::string_view ui_category_of(std::string_view type_name) {
  for (auto k : kFunctionKinds)
    if (type_name == k) return "function";
  if (type_name == "CssRule") return "style";
  return "class";
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find_first_of("/\\", at);
    // Treating the end of the path as a separator emits the last component and then ends the loop:
    // "a//b" gives "a" and "b".
    if (next == std::string_view::npos) next = path.size();
    if (next > at) parts.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

std::string dir_node_id(const std::vector<std::string_view>& parts, size_t count) {
  std::string id = "dir::";
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) id += '/';
    id.append(parts[i]);
  }
  return id;
}

}  // namespace sorvo::basefacts
