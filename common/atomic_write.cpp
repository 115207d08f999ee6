#include "common/atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

namespace sorvo {

namespace {

constexpr int kMaxLinkHops = 40;
// Bytes of the target's name kept in its temporary name (of at most 255).
constexpr size_t kNameKept = 64;

std::string dir_part(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string base_part(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Follows a chain of symbolic links at the final component; the directories
// above it are left as they are (the rename happens inside the last one).
int follow_final_links(std::string& p) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
      if (n < 0) return errno;
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (!target.empty() && target[0] == '/') {
      p = target;
    } else {
      std::string dir = dir_part(p);
      p = (dir == "/" ? "/" : dir + "/") + target;
    }
  }
  return ELOOP;
}

std::string temp_name(const std::string& target) {
  unsigned char rnd[8] = {};
  if (::getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
    unsigned long long x = static_cast<unsigned long long>(::getpid()) ^ reinterpret_cast<uintptr_t>(&target);
    for (unsigned char& b : rnd) b = static_cast<unsigned char>(x >>= 7);
  }
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", rnd[i]);
  std::string dir = dir_part(target);
  // Only the start of the name is kept, so the temporary name stays within
  // the file system's limit however long the target's name is.
  return (dir == "/" ? "/" : dir + "/") + "." + base_part(target).substr(0, kNameKept) + "." + hex + ".tmp";
}

int in_place_write(const std::string& path, std::string_view data, Publish how) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how == Publish::NoReplace ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return errno;
  int err = write_all(fd, data);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

bool refused(int err) { return err == EACCES || err == EPERM; }

}  // namespace

int write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link publishes without replacing.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int atomic_write(const std::string& path, std::string_view data, Publish how) {
  std::string target = path;
  if (int err = follow_final_links(target)) return err;

  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && how == Publish::NoReplace) return EEXIST;
  // A device, a pipe or a directory must not be replaced by a rename, nor a
  // file with other names (hard links), which would keep the old text.
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return in_place_write(target, data, how);

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = temp_name(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int err = errno;
    return refused(err) ? in_place_write(target, data, how) : err;
  }
  // The replacement keeps the old owner; where that cannot be given (a file
  // of another user that we may write), the file is written in place.
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return in_place_write(target, data, how);
  }
  int err = 0;
  // The old mode is set before any data arrives, so a private file never has
  // a readable copy, even briefly.
  if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  if (!err) err = write_all(fd, data);
  if (::close(fd) != 0 && !err) err = errno;
  if (!err) {
    if (how == Publish::NoReplace) {
      err = rename_no_replace(tmp, target);
    } else if (::rename(tmp.c_str(), target.c_str()) != 0) {
      err = errno;
    }
  }
  if (err) {
    ::unlink(tmp.c_str());
    if (refused(err) && how == Publish::Replace) return in_place_write(target, data, how);
  }
  return err;
}

}  // namespace sorvo
