// find_skipped_dirs: the directories a walk leaves out, so that a consumer can
// say a directory exists and was skipped instead of not seeing it at all.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "cartograph2/driver/driver.h"
#include "cartograph2/files/file_walk.h"
#include "common/text.h"

namespace sorvo::cartograph2::driver {

namespace {

std::string lowered(std::string_view name) {
  return text::is_valid_utf8(name) ? text::lower(name) : std::string();
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

struct Subdir {
  std::string name;
  bool is_link = false;
};

// The subdirectories of `dir` in listing order, links to directories
// included (they are listed, never entered). An unlistable directory has none.
std::vector<Subdir> subdirs(const std::string& dir) {
  std::vector<Subdir> out;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    unsigned char type = e->d_type;
    std::string path = join(dir, n);
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      out.push_back({std::string(n), false});
    } else if (type == DT_LNK) {
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back({std::string(n), true});
    }
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::vector<std::string> find_skipped_dirs(std::string_view target, const std::vector<std::string>& skip) {
  std::unordered_set<std::string> names;
  for (const std::string& n : skip) names.insert(lowered(n));
  for (const std::string& n : load_ignore(target)) names.insert(lowered(n));
  names.erase(std::string());

  std::vector<std::string> found;
  if (names.empty()) return found;
  // Depth first, a directory before its subdirectories, each subtree whole
  // before the next sibling: an explicit stack of pending directories, pushed
  // in reverse listing order.
  struct Pending {
    std::string path;  // on disk
    std::string rel;   // below target, "/"-joined ("" for the target)
  };
  std::vector<Pending> stack{{std::string(target), std::string()}};
  while (!stack.empty()) {
    Pending cur = std::move(stack.back());
    stack.pop_back();
    std::vector<Subdir> subs = subdirs(cur.path);
    std::vector<const Subdir*> enter;
    for (const Subdir& s : subs) {
      if (names.count(lowered(s.name))) {
        found.push_back(cur.rel.empty() ? s.name : cur.rel + "/" + s.name);
        if (found.size() >= SKIPPED_DIRS_MAX) {
          std::sort(found.begin(), found.end());
          return found;
        }
      } else if (!s.is_link) {
        enter.push_back(&s);
      }
    }
    for (auto it = enter.rbegin(); it != enter.rend(); ++it)
      stack.push_back({join(cur.path, (*it)->name), cur.rel.empty() ? (*it)->name : cur.rel + "/" + (*it)->name});
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace sorvo::cartograph2::driver
