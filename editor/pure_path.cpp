/*
 * Works on POSIX paths as plain text, apart from two stat tests and a recursive delete. parent,
 * name and join rely on the form normalize produces, so a raw path has to pass through it first.
 */
#include "editor/pure_path.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>

#include <vector>

#include "common/path_parts.h"

namespace sorvo::editor::path {

std::string normalize(std::string_view p) {
  std::string lead;
  // "//a" keeps both slashes, but "///a" falls to the next branch and becomes "/a".
  if (p.substr(0, 2) == "//" && p.substr(0, 3) != "///") lead = "//";
  else if (!p.empty() && p[0] == '/') lead = "/";
  std::string out = lead;
  pathparts::for_each_component(p, [&](std::string_view part) {
    if (out.size() > lead.size()) out += '/';
    out += part;
  });
  return out.empty() ? "." : out;
}

std::string parent(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  size_t root = p[0] == '/' ? (p.size() > 1 && p[1] == '/' ? 2 : 1) : 0;
  // For "/a" the last slash is at 0 and root is 1, so the answer is "/"; for "/a/b" the slash is
  // at 2 and the line below gives "/a".
  if (slash + 1 <= root) return p.substr(0, root);  // the root itself, or a child of it
  return p.substr(0, slash);
}

std::string_view name(const std::string& p) {
  if (p == "." || p == "/" || p == "//") return {};
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
}

std::string join(const std::string& p, std::string_view child) {
  if (p == ".") return std::string(child);
  if (!p.empty() && p.back() == '/') return p + std::string(child);
  return p + "/" + std::string(child);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

namespace {
int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
  // The result is dropped and 0 returned, because a nonzero value would stop the walk.
  std::remove(p);
  return 0;
}
}  // namespace

// FTW_DEPTH visits content before its directory, which must be empty to be removed; FTW_PHYS
// removes symbolic links themselves without entering their targets.
void remove_tree(const std::string& dir) { nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace sorvo::editor::path
