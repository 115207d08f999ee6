#include "cartograph2/resolution/other_files.h"

#include <algorithm>

namespace sorvo::cartograph2::resolution {

std::vector<std::string> other_files_list(const std::vector<std::string>& names) {
  std::vector<std::string> out(names);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > OTHER_FILES_MAX) {
    size_t left_out = out.size() - OTHER_FILES_MAX;
    out.resize(OTHER_FILES_MAX);
    out.push_back("... (+" + std::to_string(left_out) + " more)");
  }
  return out;
}

}  // namespace sorvo::cartograph2::resolution
