#include "common/atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE 2
#endif

namespace sorvo {

namespace {

constexpr int kMaxLinkHops = 40;
// Bytes of the target's name kept in its temporary name (of at most 255).
constexpr size_t kNameKept = 64;
// An old file of this many bytes or more is freed on a helper thread.
constexpr size_t kLargeOld = size_t(1) << 20;
// A temporary file written in pieces gets blocks reserved ahead once it
// holds this much, at least kReserveStep at a time.
constexpr size_t kReserveFrom = size_t(1) << 20;
constexpr size_t kReserveStep = size_t(4) << 20;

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

bool refused(int err) { return err == EACCES || err == EPERM; }

// The temporary file's text written over the target, when the target may be
// written but not replaced.
int copy_in_place(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int err = out < 0 ? errno : 0;
  char buf[1 << 16];
  while (!err) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    err = write_all(out, std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && !err) err = errno;
  return err;
}

// Swaps the files at a and b; false when the file system cannot, or when
// what stood at b was no longer a regular file (it is swapped back).
bool exchange(const std::string& a, const std::string& b) {
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return false;
  struct stat st;
  if (::lstat(a.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  return false;
}

// Closes fd on a thread of its own (at once when none can be started).
void close_later(int fd) {
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (...) {
    ::close(fd);
  }
}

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

int write_all(int fd, std::string_view first, std::string_view second) {
  iovec v[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
  int k = first.empty() ? 1 : 0;
  while (k < 2 && v[k].iov_len > 0) {
    ssize_t n = ::writev(fd, v + k, 2 - k);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Past what went out: whole buffers, then part of the next.
    auto left = static_cast<size_t>(n);
    for (; k < 2 && left >= v[k].iov_len; ++k) left -= v[k].iov_len;
    if (k < 2) v[k].iov_base = static_cast<char*>(v[k].iov_base) + left, v[k].iov_len -= left;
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

AtomicFile::AtomicFile(const std::string& path, Publish how) : target_(path), how_(how) {
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && how == Publish::NoReplace) {
    err_ = EEXIST;
    return;
  }
  // A device, a pipe or a directory must not be replaced by a rename, nor a
  // file with other names (hard links), which would keep the old text, nor
  // one with none left (a removed file still open, as /dev/stdout may name).
  // They are opened by the path as given: the links the system follows to
  // a pipe or a removed file name nothing that could be opened again.
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
    open_in_place();
    return;
  }
  if ((err_ = follow_final_links(target_))) return;
  if (exists) old_size_ = static_cast<size_t>(st.st_size);
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    tmp_ = temp_name(target_);
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    err_ = errno;
    tmp_.clear();
    if (refused(err_)) open_in_place();
    return;
  }
  // The replacement keeps the old owner; where that cannot be given (a file
  // of another user that we may write), the file is written in place.
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd_, st.st_uid, st.st_gid) != 0) {
    drop_temp();
    open_in_place();
    return;
  }
  // The old mode is set before any data arrives, so a private file never has
  // a readable copy, even briefly.
  if (exists && ::fchmod(fd_, st.st_mode & 07777) != 0) err_ = errno;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

void AtomicFile::open_in_place() {
  tmp_.clear();
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how_ == Publish::NoReplace ? O_EXCL : O_TRUNC);
  fd_ = ::open(target_.c_str(), flags, 0666);
  err_ = fd_ < 0 ? errno : 0;
}

void AtomicFile::drop_temp() {
  ::close(fd_);
  ::unlink(tmp_.c_str());
  fd_ = -1;
  tmp_.clear();
}

// A large temporary file's blocks are reserved ahead, in steps: writing
// into reserved blocks cost the kernel ~15% less than making each page's
// block as it came. commit() cuts what was not used.
void AtomicFile::reserve_for(size_t n) {
  const size_t end = written_ + n;
  if (!tmp_.empty() && end > reserved_ && written_ >= kReserveFrom) {
    const size_t want = std::max(end, written_ + std::max(kReserveStep, written_ / 2));
    if (::fallocate(fd_, 0, 0, static_cast<off_t>(want)) == 0) reserved_ = want;
  }
}

void AtomicFile::write(std::string_view data) {
  if (err_ || data.empty()) return;
  reserve_for(data.size());
  err_ = write_all(fd_, data);
  written_ += data.size();
}

void AtomicFile::write(std::string_view first, std::string_view second) {
  if (err_ || first.size() + second.size() == 0) return;
  reserve_for(first.size() + second.size());
  err_ = write_all(fd_, first, second);
  written_ += first.size() + second.size();
}

int AtomicFile::commit() {
  if (fd_ < 0) return err_ ? err_ : EBADF;
  if (!err_ && reserved_ > written_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) err_ = errno;
  if (::close(fd_) != 0 && !err_) err_ = errno;
  fd_ = -1;
  if (err_ || tmp_.empty()) return err_;
  if (how_ == Publish::NoReplace) {
    err_ = rename_no_replace(tmp_, target_);
  } else if (old_size_ >= kLargeOld) {
    replace_large();
  } else if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    err_ = errno;
  }
  if (!err_) {
    tmp_.clear();
    return 0;
  }
  if (refused(err_) && how_ == Publish::Replace) err_ = copy_in_place(tmp_, target_);
  return err_;
}

// A large file replaced by a rename was freed amid the rename, and the file
// system made the new file's blocks at once as well (ext4's guard against an
// empty file after a crash): both together took longer than writing the
// text. Swapped instead, and held open while its name goes, the old file is
// freed on a helper thread.
void AtomicFile::replace_large() {
  int old = ::open(target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (exchange(tmp_, target_)) {
    ::unlink(tmp_.c_str());
  } else if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    err_ = errno;
  }
  if (old >= 0) close_later(old);
}

int atomic_write(const std::string& path, std::string_view data, Publish how) {
  AtomicFile file(path, how);
  file.write(data);
  return file.commit();
}

}  // namespace sorvo
