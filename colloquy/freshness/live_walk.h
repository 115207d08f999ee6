// The agent's one kind of project walk: the compiler's walker under the
// live-scan skip set, with each yielded file's status taken natively.
#pragma once
#include <Python.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cartograph2/files/file_walk.h"
#include "colloquy/freshness/py_help.h"

namespace sorvo::freshness {

inline constexpr const char* LIVE_SCAN_EXTRA_SKIP = ".sorvo";

// DEFAULT_SKIP_DIRS plus ".sorvo". GIL held on the first call.
const std::vector<std::string>& live_skip_dirs();
// The same as a host frozenset.
Ref live_skip_dirs_set();

// A root made absolute with links resolved (pathlib's resolve).
struct ResolvedRoot {
  Ref path;           // the resolved pathlib.Path
  Ref text;           // str(path)
  std::string bytes;  // its file-system bytes
};
ResolvedRoot resolve_root(PyObject* root);

struct WalkedFile {
  std::string path;  // as the walker yields it (file-system bytes)
  int err = 0;       // errno of the status call, 0 when it succeeded
  int64_t mtime_ns = 0;
  int64_t size = 0;
};

// Root-relative "/" form of a walked path, or its last component when it
// does not lie under the root.
std::string relative_to_root(const std::string& path, const std::string& root);

// Batched walk: listing and status calls run without the GIL; next() is
// called with it held. Walk errors (an undecodable ignore file) propagate.
class LiveWalk {
 public:
  explicit LiveWalk(std::string root_bytes);
  // False at the end.
  bool next(WalkedFile& out);

 private:
  void refill();
  cartograph2::FileWalker walker_;
  std::vector<WalkedFile> batch_;
  size_t pos_ = 0;
  bool done_ = false;
};

// Test probe: called (GIL held) with each listed path before its status is
// taken. Empty in production.
std::function<void(const std::string&)>& walk_probe();

}  // namespace sorvo::freshness
