// File creation (with missing parent directories, never over an existing
// path) and deletion of a file or a whole tree, both confined to the root.
#pragma once
#include <string>
#include <string_view>

namespace sorvo::editor {

// A file-system failure: errno and the path it concerns (file-system bytes).
struct FsFailure {
  int err = 0;
  std::string path;
  explicit operator bool() const { return err != 0; }
};

struct CreateOutcome {
  std::string refusal;  // the error text, when refused before touching anything
  FsFailure failure;    // raised to the host as its OSError
};

CreateOutcome create_file(const std::string& root, const std::string& path, std::string_view content);

struct DeleteOutcome {
  std::string refusal;
  bool directory = false;
  FsFailure failure;    // reported as "could not delete ..."
  std::string reason;   // a reason without an errno, used instead of failure
};

DeleteOutcome delete_file(const std::string& root, const std::string& path);

// os.makedirs(dir, exist_ok=True).
FsFailure make_dirs(const std::string& dir);

}  // namespace sorvo::editor
