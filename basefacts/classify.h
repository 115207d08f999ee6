// Entity classification shared by every consumer of the code map.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::basefacts {

inline constexpr std::array<std::string_view, 2> kFunctionKinds{"Function", "Method"};
inline constexpr std::array<std::string_view, 8> kEnrichmentFields{
    "parameters", "param_defaults", "signature", "returns", "decorators", "extends", "fields", "docstring"};
inline constexpr long kSkimMaxSteps = 40;

// "function", "style" or "class" for a declaration type.
std::string_view ui_category_of(std::string_view type_name);
// The components of a path split at runs of "/" and "\\" (PATH_SPLIT_RE),
// without the empty ones.
std::vector<std::string_view> path_parts(std::string_view path);
// "dir::" and the directory's parts joined with "/".
std::string dir_node_id(const std::vector<std::string_view>& parts, size_t count);

inline std::string_view graph_role_of_type(std::string_view type_name) { return ui_category_of(type_name); }

}  // namespace sorvo::basefacts
