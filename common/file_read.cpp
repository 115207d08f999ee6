#include "common/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sorvo {

bool read_fd_bytes(int fd, std::string& out, long long size_hint) {
  out.clear();
  // Read straight into the result, sized from the file; a file that grows
  // meanwhile (or reports no size) is read on to its end.
  size_t want = 0;
  struct stat st;
  if (size_hint >= 0) want = static_cast<size_t>(size_hint);
  else if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) want = static_cast<size_t>(st.st_size);
  out.resize(want + 1);
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2 + 4096);
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return true;
}

bool read_file_bytes(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = read_fd_bytes(fd, out);
  int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

}  // namespace sorvo
