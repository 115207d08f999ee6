// The cache cipher: a keyed stream cipher (HMAC-SHA256 in counter mode) over
// zlib-compressed JSON text, with a truncated HMAC tag over nonce and
// ciphertext. Everything here is host-free; all but load_cache_key is safe
// without the GIL.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace sorvo::cipher {

inline constexpr std::string_view MAGIC = "SVS1";
inline constexpr size_t NONCE_LEN = 16;
inline constexpr size_t TAG_LEN = 16;
inline constexpr size_t HEADER_LEN = MAGIC.size() + NONCE_LEN + TAG_LEN;
inline constexpr size_t BLOCK_LEN = 32;
inline constexpr int ZLIB_LEVEL = 6;

inline constexpr const char* INTEGRITY_FAILED =
    "encrypted cache failed its integrity check (wrong key or corrupt file)";
inline constexpr const char* BAD_KEY_SETTING = "the cache key setting is not 64 hexadecimal characters";

// The cache key setting is malformed. Callers that must not fail (cache
// savers and loaders) catch this one apart from other value errors.
struct CacheKeyError : sorvo::ValueError {
  CacheKeyError() : sorvo::ValueError(BAD_KEY_SETTING) {}
};
struct IntegrityError : sorvo::ValueError {
  IntegrityError() : sorvo::ValueError(INTEGRITY_FAILED) {}
};
// An operating-system failure while reading or making the key file.
using sorvo::OsError;
// The payload behind a valid tag is not a complete zlib stream.
struct ZlibError : std::runtime_error {
  ZlibError(int code, std::string msg) : std::runtime_error(std::move(msg)), code(code) {}
  int code;
};

// The 32-byte secret. Lives only on the stack of the call that uses it and
// is wiped when it goes.
class Key {
 public:
  Key() = default;
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr size_t size() { return 32; }

 private:
  std::array<unsigned char, 32> bytes_{};
};

// Reads the key: SORVO_CACHE_KEY (64 hex digits) when set, else the file
// "cache_key" in SORVO_HOME (default ~/.sorvo), made on first use.
// Throws CacheKeyError or OsError. Reads the environment, so a host caller
// holds the GIL.
void load_cache_key(Key& key);

using Digest = std::array<unsigned char, BLOCK_LEN>;
Digest hmac(const Key& key, std::string_view data);
// The first n keystream bytes for the nonce, XORed into out[0..n) (so a
// zeroed buffer receives the keystream itself).
void keystream_xor(const Key& key, std::string_view nonce, unsigned char* out, size_t n);
// out[k] = a[k] ^ b[k] for k < n, word-wide.
void xor_bytes(const unsigned char* a, const unsigned char* b, unsigned char* out, size_t n);

// The envelope of a plaintext (compressed here). Throws std::runtime_error
// when the random source or the compressor fails.
std::string seal(const Key& key, std::string_view plaintext);
// The plaintext of an envelope that begins with the magic. Throws
// IntegrityError before anything is decompressed, then ZlibError.
std::string open(const Key& key, std::string_view envelope);

bool has_magic(std::string_view data);

}  // namespace sorvo::cipher
