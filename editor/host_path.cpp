#include "editor/host_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "cartograph2/files/posix_path.h"
#include "common/path_parts.h"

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

// The host's non-strict real-path walk. A link's target is resolved as a
// nested walk; the nesting is kept on an explicit stack, so a chain of any
// length of links cannot exhaust the native stack.
class Resolver {
 public:
  // Returns false when a loop stopped resolution (path then holds the result).
  bool join_real(std::string& path, std::string_view rest) {
    std::vector<Frame> frames;
    push(frames, path, rest, {});
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.pos >= f.rest.size()) {
        // A link's target is resolved: remember where it leads.
        if (frames.size() > 1) seen_[f.link] = path;
        frames.pop_back();
        continue;
      }
      size_t slash = f.rest.find('/', f.pos);
      if (slash == std::string::npos) slash = f.rest.size();
      std::string name = f.rest.substr(f.pos, slash - f.pos);
      f.pos = slash + 1;
      if (name.empty() || name == ".") continue;
      if (name == "..") {
        if (!path.empty()) {
          parent_in_place(path);
        } else {
          path = "..";
        }
        continue;
      }
      // path grows in place; a copy is made only for a link.
      const size_t parent_len = path.size();
      if (!path.empty() && path.back() != '/') path += '/';
      path += name;
      struct stat st;
      bool is_link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      if (!is_link) continue;
      std::string newpath = path;
      path.resize(parent_len);
      auto it = seen_.find(newpath);
      if (it != seen_.end()) {
        if (it->second) {
          path = *it->second;
          continue;
        }
        // A loop: every walk still open keeps the rest of its path unresolved.
        path = newpath;
        for (size_t k = frames.size(); k-- > 0;) path = join(path, remaining(frames[k]));
        return false;
      }
      std::optional<std::string> target = read_link(newpath);
      if (!target) {
        // The host raises here; a link that vanished meanwhile is kept as named.
        path = newpath;
        continue;
      }
      seen_[newpath] = std::nullopt;
      push(frames, path, *target, newpath);
    }
    return true;
  }

 private:
  struct Frame {
    std::string rest;
    size_t pos;
    std::string link;  // the link whose target this walk resolves
  };

  static void push(std::vector<Frame>& frames, std::string& path, std::string_view rest, std::string link) {
    size_t pos = 0;
    if (!rest.empty() && rest[0] == '/') {
      pos = 1;
      path = "/";
    }
    frames.push_back({std::string(rest), pos, std::move(link)});
  }

  // path = split(path)[0], and one level further up when the removed name
  // was itself "..", without copying path.
  static void parent_in_place(std::string& path) {
    auto [head, tail] = split_offsets(path);
    bool up = path.compare(tail, std::string::npos, "..") == 0;
    path.resize(head);
    if (up) path = join(path, "..", "..");
  }

  static std::string remaining(const Frame& f) { return f.pos >= f.rest.size() ? std::string() : f.rest.substr(f.pos); }

  // nullopt marks a link being resolved: meeting it again is a loop.
  std::map<std::string, std::optional<std::string>> seen_;
};

}  // namespace

std::pair<size_t, size_t> split_offsets(std::string_view p) {
  size_t tail = p.rfind('/');
  tail = tail == std::string_view::npos ? 0 : tail + 1;
  size_t head = tail;
  // A head made of slashes only is kept whole.
  size_t first_name = p.find_first_not_of('/');
  if (first_name != std::string_view::npos && first_name < head)
    while (head > 0 && p[head - 1] == '/') --head;
  return {head, tail};
}

std::pair<std::string, std::string> split_path(const std::string& p) {
  auto [head, tail] = split_offsets(p);
  return {p.substr(0, head), p.substr(tail)};
}

std::string normpath(std::string_view p) {
  if (p.empty()) return ".";
  int initial = 0;
  if (p[0] == '/') initial = (p.size() > 1 && p[1] == '/' && (p.size() == 2 || p[2] != '/')) ? 2 : 1;
  std::vector<std::string_view> comps;
  pathparts::for_each_component(p, [&](std::string_view c) {
    if (c != ".." || (!initial && comps.empty()) || (!comps.empty() && comps.back() == "..")) {
      comps.push_back(c);
    } else if (!comps.empty()) {
      comps.pop_back();
    }
  });
  std::string out(static_cast<size_t>(initial), '/');
  pathparts::append_joined(out, comps);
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
