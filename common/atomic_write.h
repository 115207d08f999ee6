// Whole-file writes that a crash cannot leave half done: the data goes to an
// exclusive temporary file beside the target, which is then renamed onto it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace sorvo {

enum class Publish {
  Replace,    // an existing file is replaced (its mode bits are kept)
  NoReplace,  // fails with EEXIST when anything stands at the path
};

// Writes data as the whole content of path (file-system bytes). A symbolic
// link at path is followed, so the link stays a link and its target gets the
// new content. The replacement keeps the old mode bits and owner. A target
// that is not a regular file, a file with hard links, a file whose owner
// cannot be kept and a directory that refuses the temporary file get an
// in-place write instead. Returns 0, or
// the errno of the failure (the target is then unchanged, except after a
// failing in-place write). The data is not synced to the disk: the rename
// guards against a killed or crashed process, not against power loss.
// Safe without the GIL.
int atomic_write(const std::string& path, std::string_view data, Publish how = Publish::Replace);

// atomic_write given its data piece by piece: the pieces go to the
// temporary file (or the target, where atomic_write would write in place)
// as they come; commit() publishes them. Dropped uncommitted, the temporary
// file is removed and the target is left as it was (an in-place write has
// changed it by then).
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& path, Publish how = Publish::Replace);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();
  // Appends data unless an earlier step failed.
  void write(std::string_view data);
  // Appends first, then second, in one system call where it can.
  void write(std::string_view first, std::string_view second);
  // Closes and publishes the file; 0 or the errno of the first failure. A
  // large file replaced is freed on a helper thread.
  int commit();

 private:
  void open_in_place();
  void drop_temp();
  void replace_large();
  void reserve_for(size_t n);
  std::string target_, tmp_;  // tmp_ empty: written in place
  Publish how_;
  int fd_ = -1;
  int err_ = 0;
  size_t old_size_ = 0;
  size_t written_ = 0, reserved_ = 0;
};

// Writes all of data to fd, going on after short writes and EINTR. Returns 0
// or the errno of the failing write.
int write_all(int fd, std::string_view data);
// write_all of first, then second, with one writev while nothing is short.
int write_all(int fd, std::string_view first, std::string_view second);

// rename(from, to) that fails with EEXIST instead of replacing anything at to.
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace sorvo
