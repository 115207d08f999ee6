/*
 * Walks a directory tree depth first and hands out one path per call of next(). The first call
 * runs start(), which settles the single-file case, builds the skip set, resolves the root and
 * lists it. After that advance() works through a stack of listings read earlier, so a walk can
 * pause between any two files. A listing that fails clears State::complete and the walk goes on
 * with what it has. iter_files drains a walker into a vector.
 */
#include "cartograph2/files/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cartograph2/files/file_tables.h"
#include "common/file_read.h"
#include "common/real_path.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

std::string join_path(std::string_view dir, std::string_view name) {
  // An empty dir adds no separator, so walking the target "" yields "src/a.py" and not
  // "/src/a.py".
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// The whole file, or nullopt on an operating-system error.
std::optional<std::string> read_file(const std::string& path) {
  std::string out;
  if (!read_file_bytes(path, out)) return std::nullopt;
  return out;
}

// Component names are file-system bytes; one that is not UTF-8 matches no skip name.
std::string lowered(std::string_view name) {
  return text::is_valid_utf8(name) ? text::lower(name) : std::string();
}

struct Entry {
  std::string name;
  unsigned char type;
};

// One directory being walked. Entries before `next` are dealt with; the rest wait while the frames
// above this one are worked off.
struct Frame {
  std::string dir;  // the path as yielded (target joined with the part below it)
  std::vector<Entry> entries;
  size_t next = 0;
};

// Reads a directory's entries at once so that no descriptor stays open
// across levels; an unlistable directory gives none and clears `ok`.
std::vector<Entry> list_dir(const std::string& dir, bool& ok) {
  std::vector<Entry> out;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    ok = false;
    return out;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is zeroed before each call. Entries read before an error are kept.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno) ok = false;
      break;
    }
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    out.push_back({std::string(n), e->d_type});
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::set<std::string> load_ignore(std::string_view root) {
  std::set<std::string> names;
  std::string path = join_path(root.empty() ? std::string_view() : root, IGNORE_FILE_NAME);
  auto bytes = read_file(path);
  if (!bytes) return names;
  if (!text::is_valid_utf8(*bytes)) throw IgnoreFileDecodeError(path, std::move(*bytes));
  for (std::string_view line : text::splitlines(*bytes)) {
    std::string_view name = text::strip(line);
    // A '#' counts only at the start of the trimmed line: "build # old" is taken whole as a name.
    if (name.empty() || name.front() == '#') continue;
    names.emplace(name);
  }
  return names;
}

struct FileWalker::State {
  std::string target;
  std::optional<std::vector<std::string>> skip_dirs;
  bool started = false;
  bool done = false;
  // Passed to list_dir as `ok`, which only clears it, so one failure sticks for the whole walk.
  bool complete = true;
  std::unordered_set<std::string> skip;
  std::string root_real;
  std::vector<Frame> stack;

  bool skipped(std::string_view name) const { return !skip.empty() && skip.count(lowered(name)) != 0; }

  std::optional<std::string> start() {
    started = true;
    struct stat st;
    // stat follows links, so a target that links to a regular file is yielded too. This case ends
    // the walk before the skip names or the ignore file are looked at.
    if (::stat(target.empty() ? "." : target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      done = true;
      return target;
    }
    // A skip_dirs that is present but empty still replaces the defaults; the ignore file's names
    // are added either way.
    const std::vector<std::string>& names = skip_dirs ? *skip_dirs : files_tables().default_skip_dirs;
    for (const std::string& n : names) skip.insert(lowered(n));
    for (const std::string& n : load_ignore(target)) skip.insert(lowered(n));
    // lowered() turns every name that is not UTF-8 into "", so leaving "" in the set would skip
    // all such entries.
    skip.erase(std::string());
    auto real = real_path(target);
    if (!real) {
      done = true;
      complete = false;
      return std::nullopt;
    }
    root_real = std::move(*real);
    stack.push_back({target, list_dir(target, complete), 0});
    return std::nullopt;
  }

  std::optional<std::string> advance() {
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next >= f.entries.size()) {
        stack.pop_back();
        continue;
      }
      const Entry& e = f.entries[f.next++];
      if (skipped(e.name)) continue;  // nothing below a skipped name can pass
      std::string path = join_path(f.dir, e.name);
      unsigned char type = e.type;
      // Not every file system fills in d_type. lstat keeps a link a link, so that it still goes
      // through the root check below.
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      if (type == DT_REG) return path;
      if (type == DT_DIR) {
        // Listed before `path` is moved into the new frame. push_back may reallocate the stack,
        // which leaves `f` and `e` dangling; the loop fetches them anew.
        std::vector<Entry> inner = list_dir(path, complete);
        stack.push_back({std::move(path), std::move(inner), 0});
        continue;
      }
      if (type == DT_LNK) {
        // A link is never entered; it counts as a file only when it stays inside the root.
        struct stat st;
        // stat follows the link, so broken links and links to directories drop out here.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto real = real_path(path);
        if (real && path_inside(*real, root_real)) return path;
      }
    }
    done = true;
    return std::nullopt;
  }
};

FileWalker::FileWalker(std::string target, std::optional<std::vector<std::string>> skip_dirs)
    : st_(std::make_unique<State>()) {
  st_->target = std::move(target);
  st_->skip_dirs = std::move(skip_dirs);
}
FileWalker::~FileWalker() = default;
FileWalker::FileWalker(FileWalker&&) noexcept = default;
FileWalker& FileWalker::operator=(FileWalker&&) noexcept = default;

std::optional<std::string> FileWalker::next() {
  State& s = *st_;
  if (s.done) return std::nullopt;
  if (!s.started) {
    // start() returns a path only for a single-file target; nullopt with `done` set means the root
    // could not be resolved.
    if (auto only = s.start()) return only;
    if (s.done) return std::nullopt;
  }
  return s.advance();
}

bool FileWalker::incomplete() const { return !st_->complete; }

// The walker is gone on return, and incomplete() with it; a caller that must know about unlisted
// directories has to drive a FileWalker itself.
std::vector<std::string> iter_files(std::string target, std::optional<std::vector<std::string>> skip_dirs) {
  FileWalker w(std::move(target), std::move(skip_dirs));
  std::vector<std::string> out;
  while (auto p = w.next()) out.push_back(std::move(*p));
  return out;
}

}  // namespace sorvo::cartograph2
