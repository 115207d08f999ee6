// The components of "/"-separated paths, for the lexical path rules of the
// code map and of the editor (no file system access).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::pathparts {

// Calls each(component) for the components of p in order, leaving out the
// empty ones (repeated, leading or trailing slashes) and ".".
template <class Each>
void for_each_component(std::string_view p, Each&& each) {
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") each(c);
    i = j + 1;
  }
}

// Appends the parts to out, "/" between them.
inline void append_joined(std::string& out, const std::vector<std::string_view>& parts) {
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
}

}  // namespace sorvo::pathparts
