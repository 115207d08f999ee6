// Whole-file writes that a crash cannot leave half done: the data goes to an
// exclusive temporary file beside the target, which is then renamed onto it.
#pragma once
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

// Writes all of data to fd, going on after short writes and EINTR. Returns 0
// or the errno of the failing write.
int write_all(int fd, std::string_view data);

// rename(from, to) that fails with EEXIST instead of replacing anything at to.
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace sorvo
