// Where the cache key comes from: the SORVO_CACHE_KEY setting, else a key
// file of the user's own, made once with fresh random bytes. Nothing here
// prints, logs or keeps the key.
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher/cipher.h"
#include "common/atomic_write.h"
#include "common/text.h"

namespace sorvo::cipher {

namespace {

constexpr const char* KEY_FILE_NAME = "cache_key";
constexpr size_t HEX_LEN = 64;

void decode_hex(std::string_view text, Key& key) {
  if (text.size() != HEX_LEN) throw CacheKeyError();
  for (size_t i = 0; i < Key::size(); ++i) {
    int hi = text::hex_value(text[2 * i]), lo = text::hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw CacheKeyError();
    key.data()[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
}

std::string home_dir() {
  if (const char* h = std::getenv("SORVO_HOME"); h && *h) return h;
  std::string user;
  if (const char* h = std::getenv("HOME"); h && *h) {
    user = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    user = pw->pw_dir;
  } else {
    user = "~";
  }
  while (user.size() > 1 && user.back() == '/') user.pop_back();
  return (user == "/" ? std::string() : user) + "/.sorvo";
}

// mkdir -p with mode 0700 for the directories it makes.
void make_dirs(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throw OsError(errno, part);
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) throw OsError(errno, dir);
  if (!S_ISDIR(st.st_mode)) throw OsError(ENOTDIR, dir);
}

// The file's content, or false when it does not exist.
bool read_key_file(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw OsError(errno, path);
  }
  char buf[256];
  out.clear();
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      OPENSSL_cleanse(buf, sizeof buf);
      throw OsError(e, path);
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
    if (out.size() > 4096) break;  // no key file is this long; the check below refuses it
  }
  ::close(fd);
  OPENSSL_cleanse(buf, sizeof buf);
  return true;
}

// Writes a fresh key beside the final name and links it into place, so two
// processes racing here both end up with whichever key landed first.
void create_key_file(const std::string& dir, const std::string& path) {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("the random source failed");
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char b : raw) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  text += '\n';
  OPENSSL_cleanse(raw, sizeof raw);
  unsigned char tag[8];
  RAND_bytes(tag, sizeof tag);
  std::string tmp = dir + "/." + KEY_FILE_NAME + "." + std::to_string(getpid()) + ".";
  for (unsigned char b : tag) tmp += digits[b & 15];
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    OPENSSL_cleanse(text.data(), text.size());
    throw OsError(errno, tmp);
  }
  try {
    if (int err = write_all(fd, text)) throw OsError(err, tmp);
    if (fsync(fd) != 0) throw OsError(errno, tmp);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    OPENSSL_cleanse(text.data(), text.size());
    throw;
  }
  ::close(fd);
  OPENSSL_cleanse(text.data(), text.size());
  int rc = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && err != EEXIST) throw OsError(err, path);
}

}  // namespace

void load_cache_key(Key& key) {
  if (const char* env = std::getenv("SORVO_CACHE_KEY")) {
    decode_hex(env, key);
    return;
  }
  const std::string dir = home_dir();
  const std::string path = dir + "/" + KEY_FILE_NAME;
  std::string text;
  if (!read_key_file(path, text)) {
    make_dirs(dir);
    create_key_file(dir, path);
    if (!read_key_file(path, text)) throw OsError(ENOENT, path);
  }
  // The file holds the digits and, as written here, one line end.
  std::string_view digits(text);
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) digits.remove_suffix(1);
  try {
    decode_hex(digits, key);
  } catch (...) {
    OPENSSL_cleanse(text.data(), text.size());
    throw;
  }
  OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace sorvo::cipher
