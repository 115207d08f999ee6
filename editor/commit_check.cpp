/*
 * Walks the touched files in order, skips those that can't be examined or have no native language,
 * and turns each non-empty verdict of semantic_delta_check into one line.
 */
#include "editor/commit_check.h"

#include <sys/stat.h>

#include "editor/semantic_check.h"
#include "editor/syntax_check.h"

namespace sorvo::editor {

std::vector<std::string> commit_time_check(const Touched& touched) {
  std::vector<std::string> out;
  for (const auto& [path, before] : touched) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;  // gone, or its existence cannot be told
    std::optional<std::string> lang = native_language(lower_suffix(path));
    if (!lang) continue;
    std::optional<std::string> verdict = semantic_delta_check(path, *lang, before ? &*before : nullptr);
    if (!verdict || verdict->empty()) continue;
    std::string name = path;
    for (char& c : name)
      if (c == '\\') c = '/';
    // Backslashes are slashes by now, so both src\a.cpp and src/a.cpp are reported as a.cpp.
    size_t slash = name.rfind('/');
    out.push_back((slash == std::string::npos ? name : name.substr(slash + 1)) + ": " + *verdict);
  }
  return out;
}

}  // namespace sorvo::editor
