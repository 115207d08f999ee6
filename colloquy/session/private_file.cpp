/*
 * Writes the data to a newly created sibling file and only then gives it its final name by a
 * rename. Both public writers share stage(), which returns 0 with the temporary's name in tmp;
 * from then on the writer must either rename that file or unlink it. Staging in the target's own
 * directory keeps the rename within one file system.
 */
#include "colloquy/session/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/atomic_write.h"

namespace sorvo::colloquy::session {

namespace {

constexpr int kMaxSuffix = 10000;

std::string temp_beside(const std::string& target) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  unsigned char rnd[6] = {};
  if (::getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd))
    for (size_t i = 0; i < sizeof rnd; ++i) rnd[i] = static_cast<unsigned char>(::getpid() >> (i * 3));
  // Six bytes make twelve hex digits, plus the NUL that each snprintf writes and the next one
  // overwrites.
  char hex[13];
  for (size_t i = 0; i < sizeof rnd; ++i) std::snprintf(hex + 2 * i, 3, "%02x", rnd[i]);
  return dir + ".tmp-" + hex;
}

// The data in a fresh private temporary file; its name in tmp.
int stage(const std::string& target, std::string_view data, std::string& tmp) {
  int fd = -1;
  for (int tries = 0; tries < 16 && fd < 0; ++tries) {
    tmp = temp_beside(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only a name collision earns another try, with a new temp_beside() name.
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    // write() may take less than it was given, so the loop goes on from done.
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  return 0;
}

}  // namespace

int write_private(const std::string& path, std::string_view data) {
  std::string tmp;
  if (int e = stage(path, data, tmp)) return e;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  return 0;
}

int write_private_new(const std::string& stem, const std::string& ext, std::string_view data, std::string& chosen) {
  std::string tmp;
  if (int e = stage(stem + ext, data, tmp)) return e;
  // The same staged file is offered under successive names; on failure chosen still holds the last
  // one tried.
  for (int n = 0; n < kMaxSuffix; ++n) {
    chosen = n ? stem + "-" + std::to_string(n) + ext : stem + ext;
    int e = rename_no_replace(tmp, chosen);
    if (e == 0) return 0;
    if (e != EEXIST) {
      ::unlink(tmp.c_str());
      return e;
    }
  }
  ::unlink(tmp.c_str());
  return EEXIST;
}

}  // namespace sorvo::colloquy::session
