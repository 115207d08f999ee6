#include "editor/host_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "cartograph2/files/posix_path.h"

namespace sorvo::editor {

namespace {

using cartograph2::posix::join;

std::string cwd() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> read_link(const std::string& p) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

struct Resolver {
  // nullopt marks a link being resolved: meeting it again is a loop.
  std::map<std::string, std::optional<std::string>> seen;

  // Returns false when a loop stopped resolution (path then holds the result).
  bool join_real(std::string& path, std::string_view rest_in) {
    std::string rest(rest_in);
    if (!rest.empty() && rest[0] == '/') {
      rest.erase(0, 1);
      path = "/";
    }
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      std::string name = rest.substr(0, slash);
      rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
      if (name.empty() || name == ".") continue;
      if (name == "..") {
        if (!path.empty()) {
          auto [head, tail] = split_path(path);
          path = head;
          if (tail == "..") path = join(path, "..", "..");
        } else {
          path = "..";
        }
        continue;
      }
      std::string newpath = join(path, name);
      struct stat st;
      bool is_link = ::lstat(newpath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      if (!is_link) {
        path = newpath;
        continue;
      }
      auto it = seen.find(newpath);
      if (it != seen.end()) {
        if (it->second) {
          path = *it->second;
          continue;
        }
        path = join(newpath, rest);
        return false;
      }
      seen[newpath] = std::nullopt;
      std::optional<std::string> target = read_link(newpath);
      if (!target) {
        // The host raises here; a link that vanished meanwhile is kept as named.
        seen.erase(newpath);
        path = newpath;
        continue;
      }
      if (!join_real(path, *target)) {
        path = join(path, rest);
        return false;
      }
      seen[newpath] = path;
    }
    return true;
  }
};

}  // namespace

std::pair<std::string, std::string> split_path(const std::string& p) {
  size_t i = p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1;
  std::string head = p.substr(0, i), tail = p.substr(i);
  if (!head.empty() && head.find_first_not_of('/') != std::string::npos) {
    while (!head.empty() && head.back() == '/') head.pop_back();
  }
  return {head, tail};
}

std::string normpath(std::string_view p) {
  if (p.empty()) return ".";
  int initial = 0;
  if (p[0] == '/') initial = (p.size() > 1 && p[1] == '/' && (p.size() == 2 || p[2] != '/')) ? 2 : 1;
  std::vector<std::string_view> comps;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c != ".." || (!initial && comps.empty()) || (!comps.empty() && comps.back() == "..")) {
      comps.push_back(c);
    } else if (!comps.empty()) {
      comps.pop_back();
    }
  }
  std::string out(static_cast<size_t>(initial), '/');
  for (size_t k = 0; k < comps.size(); ++k) {
    if (k) out += '/';
    out += comps[k];
  }
  return out.empty() ? "." : out;
}

std::string abspath(std::string_view p) {
  if (!p.empty() && p[0] == '/') return normpath(p);
  return normpath(join(cwd(), p));
}

std::string realpath(std::string_view p) {
  Resolver r;
  std::string path;
  r.join_real(path, p);
  return abspath(path);
}

bool within_root(std::string_view root, std::string_view path) {
  std::string r = realpath(root), p = realpath(path);
  if (p == r) return true;
  if (!r.empty() && r.back() == '/') return p.compare(0, r.size(), r) == 0;
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

}  // namespace sorvo::editor
