/*
 * Resolves paths through the C library and tests containment by comparing text prefixes of already
 * resolved paths.
 */
#include "common/real_path.h"

#include <climits>
#include <cstdlib>

namespace sorvo {

std::optional<std::string> real_path(const std::string& p) {
  if (p.find('\0') != std::string::npos) return std::nullopt;
  char* r = ::realpath(p.empty() ? "." : p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

bool path_inside(const std::string& real, const std::string& root) {
  if (root == "/") return real.size() > 1 && real.front() == '/';
  // The slash test keeps /srv/ab out of /srv/a, and the root itself fails the length test.
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

}  // namespace sorvo
