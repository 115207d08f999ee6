/*
 * Walks a project in batches and hands out one file at a time with its modification time and size.
 * Each batch is listed without the GIL, shown to the test probe with it, then given its status
 * calls without it again. The root should come from resolve_root, so that walked paths can be cut
 * back to root-relative ones by prefix.
 */
#include "colloquy/freshness/live_walk.h"

#include <errno.h>
#include <sys/stat.h>

#include "cartograph2/files/file_tables.h"

namespace sorvo::freshness {

namespace {
constexpr size_t BATCH = 512;
}

const std::vector<std::string>& live_skip_dirs() {
  static const std::vector<std::string> names = [] {
    // The tables must be loaded before their skip list is copied; the static keeps that copy for
    // the life of the process.
    cartograph2::ensure_files_tables_loaded();
    std::vector<std::string> v = cartograph2::files_tables().default_skip_dirs;
    v.emplace_back(LIVE_SCAN_EXTRA_SKIP);
    return v;
  }();
  return names;
}

Ref live_skip_dirs_set() {
  Ref s = check(PySet_New(nullptr));
  for (const std::string& n : live_skip_dirs()) check_rc(PySet_Add(s.get(), str(n).get()));
  return check(PyFrozenSet_New(s.get()));
}

ResolvedRoot resolve_root(PyObject* root) {
  Ref pathlib = check(PyImport_ImportModule("pathlib"));
  Ref path = check(PyObject_CallMethod(pathlib.get(), "Path", "O", root));
  ResolvedRoot r;
  r.path = check(PyObject_CallMethod(path.get(), "resolve", nullptr));
  r.text = check(PyObject_Str(r.path.get()));
  r.bytes = py::fs_bytes(r.path.get());
  return r;
}

std::string relative_to_root(const std::string& path, const std::string& root) {
  // The root "/" already ends in the separator, so the general test below would not fit:
  // "/etc/hosts" becomes "etc/hosts" here.
  if (root == "/" && path.size() > 1 && path[0] == '/') return path.substr(1);
  // The separator test keeps siblings apart: under root "/a/b", "/a/b/c.py" gives "c.py" from the
  // prefix cut, but "/a/bc/d/x.py" fails the test and falls back to "x.py".
  if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
    return path.substr(root.size() + 1);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::function<void(const std::string&)>& walk_probe() {
  static std::function<void(const std::string&)> probe;
  return probe;
}

LiveWalk::LiveWalk(std::string root_bytes) : walker_(std::move(root_bytes), live_skip_dirs()) {}

void LiveWalk::refill() {
  batch_.clear();
  pos_ = 0;
  py::without_gil([&] {
    while (batch_.size() < BATCH) {
      std::optional<std::string> p = walker_.next();
      if (!p) {
        done_ = true;
        break;
      }
      batch_.push_back(WalkedFile{std::move(*p)});
    }
  });
  if (walk_probe())
    for (const WalkedFile& f : batch_) walk_probe()(f.path);
  py::without_gil([&] {
    for (WalkedFile& f : batch_) {
      struct stat st;
      if (::stat(f.path.c_str(), &st) != 0) {
        // The file stays in the batch with its errno, so the caller sees one that vanished between
        // listing and status; its time and size remain 0.
        f.err = errno;
        continue;
      }
      f.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      f.size = static_cast<int64_t>(st.st_size);
    }
  });
}

bool LiveWalk::next(WalkedFile& out) {
  if (pos_ >= batch_.size()) {
    // done_ may be set while the last batch still has files, so it is consulted only once the
    // batch is used up.
    if (done_) return false;
    refill();
    if (batch_.empty()) return false;
  }
  out = std::move(batch_[pos_++]);
  return true;
}

}  // namespace sorvo::freshness
