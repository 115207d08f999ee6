#include "editor/create_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <vector>

#include "cartograph2/files/posix_path.h"
#include "editor/host_path.h"
#include "editor/edit_text.h"
#include "editor/pure_path.h"

namespace sorvo::editor {

namespace {

using cartograph2::posix::join;

using path::exists;
using path::is_dir;

std::string dirname(const std::string& p) { return split_path(p).first; }

// One open directory of the tree removal, its entries read up front.
struct Level {
  int fd;
  std::string path;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  size_t next = 0;
};

bool list_entries(Level& lv) {
  int dup = ::dup(lv.fd);
  if (dup < 0) return false;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return false;
  }
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      dir = ::fstatat(lv.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    lv.entries.emplace_back(std::move(name), dir);
  }
  int err = errno;
  ::closedir(d);
  errno = err;
  return err == 0;
}

// Removes the tree below an opened directory, never following a link: every
// level is opened relative to its parent with O_NOFOLLOW.
FsFailure remove_below(int top_fd, const std::string& top_path) {
  std::vector<Level> stack;
  stack.push_back({top_fd, top_path, {}, 0});
  if (!list_entries(stack.back())) return {errno, top_path};
  FsFailure failure;
  while (!stack.empty() && !failure) {
    Level& lv = stack.back();
    if (lv.next == lv.entries.size()) {
      std::string done = lv.path;
      if (stack.size() > 1) ::close(lv.fd);
      stack.pop_back();
      if (stack.empty()) break;
      Level& parent = stack.back();
      const std::string& name = parent.entries[parent.next - 1].first;
      if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0) failure = {errno, done};
      continue;
    }
    auto& [name, dir] = lv.entries[lv.next++];
    std::string child = join(lv.path, name);
    if (!dir) {
      if (::unlinkat(lv.fd, name.c_str(), 0) != 0) failure = {errno, child};
      continue;
    }
    int fd = ::openat(lv.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      failure = {errno, child};
      continue;
    }
    stack.push_back({fd, child, {}, 0});
    if (!list_entries(stack.back())) failure = {errno, child};
  }
  for (size_t i = 1; i < stack.size(); ++i) ::close(stack[i].fd);
  return failure;
}

}  // namespace

namespace {

// posixpath.split of the first len bytes of p, as offsets into p.
std::pair<size_t, size_t> split_at(const std::string& p, size_t len) {
  return split_offsets(std::string_view(p).substr(0, len));
}

// Runs f on the first len bytes of buf as a C string, without copying them.
template <class F>
auto on_prefix(std::string& buf, size_t len, F&& f) {
  char saved = buf[len];
  buf[len] = '\0';
  auto r = f(buf.c_str());
  buf[len] = saved;
  return r;
}

}  // namespace

// os.makedirs(name, exist_ok=True), with the recursion over missing parents
// unrolled: each level is a prefix of name, so a very deep path costs neither
// stack nor a copy per level.
FsFailure make_dirs(const std::string& name) {
  std::string buf = name;
  struct Level {
    size_t len;
    bool dot_tail;  // its last component is ".": made by its parents alone
  };
  std::vector<Level> levels;
  size_t len = name.size();
  for (;;) {
    auto [head, tail] = split_at(buf, len);
    size_t tail_end = len;
    if (tail == len) {
      tail_end = head;
      std::tie(head, tail) = split_at(buf, head);
    }
    levels.push_back({len, tail_end - tail == 1 && buf[tail] == '.'});
    if (head == 0 || tail == tail_end) break;
    if (on_prefix(buf, head, [](const char* p) {
          struct stat st;
          return ::stat(p, &st) == 0;
        }))
      break;
    len = head;
  }
  // levels.back() is made first; a level whose parents were made is itself
  // skipped when its tail is ".".
  for (size_t k = levels.size(); k-- > 0;) {
    const Level& lv = levels[k];
    if (k + 1 < levels.size() && lv.dot_tail) continue;
    int err = on_prefix(buf, lv.len, [](const char* p) { return ::mkdir(p, 0777) == 0 ? 0 : errno; });
    if (!err) continue;
    bool dir = on_prefix(buf, lv.len, [](const char* p) {
      struct stat st;
      return ::stat(p, &st) == 0 && S_ISDIR(st.st_mode);
    });
    if (dir) continue;
    // A parent that exists but is no directory is passed over, as the
    // host's makedirs passes over FileExistsError from its parents.
    if (k > 0 && err == EEXIST) continue;
    return {err, name.substr(0, lv.len)};
  }
  return {};
}

CreateOutcome create_file(const std::string& root, const std::string& path, std::string_view content) {
  CreateOutcome out;
  if (!within_root(root, path)) {
    out.refusal = "path escapes the project root";
    return out;
  }
  if (exists(path)) {
    out.refusal = path + " already exists -- use edit_lines to change it";
    return out;
  }
  std::string parent = dirname(path);
  if (!parent.empty()) {
    out.failure = make_dirs(parent);
    if (out.failure) return out;
  }
  int err = write_text(path, content, false, Publish::NoReplace);
  if (err == EEXIST) {
    out.refusal = path + " already exists -- use edit_lines to change it";
  } else if (err) {
    out.failure = {err, path};
  }
  return out;
}

DeleteOutcome delete_file(const std::string& root, const std::string& path) {
  DeleteOutcome out;
  if (!within_root(root, path)) {
    out.refusal = "path escapes the project root";
    return out;
  }
  if (realpath(path) == realpath(root)) {
    out.refusal = "refusing to delete the project root";
    return out;
  }
  if (!exists(path)) {
    out.refusal = path + " does not exist";
    return out;
  }
  if (!is_dir(path)) {
    if (::unlink(path.c_str()) != 0) out.failure = {errno, path};
    return out;
  }
  out.directory = true;
  // "link/" would name the link's target: the checks look at the link itself.
  std::string own = path;
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  struct stat lst;
  if (::lstat(own.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    out.reason = "Cannot call rmtree on a symbolic link";
    return out;
  }
  int fd = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Swapped for a link after the check above.
    if (errno == ELOOP || errno == ENOTDIR) {
      out.reason = "Cannot call rmtree on a symbolic link";
    } else {
      out.failure = {errno, path};
    }
    return out;
  }
  out.failure = remove_below(fd, path);
  ::close(fd);
  if (!out.failure && ::rmdir(own.c_str()) != 0) out.failure = {errno, path};
  return out;
}

}  // namespace sorvo::editor
