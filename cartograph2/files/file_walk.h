// The one walker of project trees, and the project ignore file ".sorvoignore".
#pragma once
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sorvo::cartograph2 {

inline constexpr const char* IGNORE_FILE_NAME = ".sorvoignore";

// The ignore file's bytes are not UTF-8. The binding turns it into the host's
// own UnicodeDecodeError from `bytes`.
struct IgnoreFileDecodeError : std::runtime_error {
  IgnoreFileDecodeError(std::string path, std::string bytes)
      : std::runtime_error("the project ignore file is not valid UTF-8: " + path),
        path(std::move(path)), bytes(std::move(bytes)) {}
  std::string path;
  std::string bytes;
};

// The names listed in root/.sorvoignore, as written; empty when the file
// cannot be read. Throws IgnoreFileDecodeError. Paths are file-system bytes.
std::set<std::string> load_ignore(std::string_view root);

// Lazy walk of `target`: when it is a regular file, it alone; otherwise every
// regular file below it, in listing order, none of whose components below the
// target is (lower-cased) in the skip set: `skip_dirs` (DEFAULT_SKIP_DIRS when
// absent) plus the ignore file's names. Symbolic links to directories are
// never entered; a link to a file is yielded only when its real path lies
// inside the target's real path. Unlistable directories are passed over.
// The ignore file is read on the first next(), which may throw
// IgnoreFileDecodeError. Not thread-safe; one walker per thread.
class FileWalker {
 public:
  FileWalker(std::string target, std::optional<std::vector<std::string>> skip_dirs);
  ~FileWalker();
  FileWalker(FileWalker&&) noexcept;
  FileWalker& operator=(FileWalker&&) noexcept;

  std::optional<std::string> next();
  // A directory (or the target) could not be listed: the walk so far is not
  // the whole tree.
  bool incomplete() const;

  struct State;

 private:
  std::unique_ptr<State> st_;
};

// All paths of a walk, in order.
std::vector<std::string> iter_files(std::string target, std::optional<std::vector<std::string>> skip_dirs);

}  // namespace sorvo::cartograph2
