// The stream cipher and its tag on OpenSSL's HMAC-SHA256, compression on zlib.
#include "cipher/cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstring>
#include <memory>

namespace sorvo::cipher {

// Runs on every exit from the owning scope, exceptions included. OPENSSL_cleanse is used because a
// plain memset on a dying object may be dropped by the optimiser.
Key::~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

namespace {

struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// An HMAC-SHA256 context keyed once; each message re-initialises it from
// the kept key schedule instead of hashing the key again.
class Mac {
 public:
  // Fetches the algorithm, builds a context and keys it. The fetched EVP_MAC may be freed on
  // return because the context holds its own reference. The digest name sits in a mutable array
  // since the parameter constructor takes a char pointer; length 0 there means it is measured with
  // strlen.
  explicit Mac(const Key& key) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) throw std::runtime_error("HMAC is not available");
    ctx_.reset(EVP_MAC_CTX_new(mac.get()));
    if (!ctx_) throw std::runtime_error("HMAC context allocation failed");
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    if (!EVP_MAC_init(ctx_.get(), key.data(), key.size(), params)) throw std::runtime_error("HMAC init failed");
  }

  // Must precede the updates of each message. The constructor has already initialised the context
  // for the first one; later calls pass a null key, which tells OpenSSL to restart with the key it
  // holds.
  void begin() {
    if (started_ && !EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr)) throw std::runtime_error("HMAC init failed");
    started_ = true;
  }
  void update(const void* p, size_t n) {
    if (!EVP_MAC_update(ctx_.get(), static_cast<const unsigned char*>(p), n))
      throw std::runtime_error("HMAC update failed");
  }
  // Writes a full 32-byte digest, so out needs BLOCK_LEN bytes even when the caller keeps fewer.
  // Another message needs begin() first.
  void finish(unsigned char* out) {
    size_t len = 0;
    if (!EVP_MAC_final(ctx_.get(), out, &len, BLOCK_LEN) || len != BLOCK_LEN)
      throw std::runtime_error("HMAC final failed");
  }

 private:
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx_;
  bool started_ = false;
};

// Block i of the keystream is the HMAC of the nonce followed by i as eight big-endian bytes, so
// counter 1 is seven zero bytes and then 01. The last block is cut to fit: n = 40 takes 32 bytes
// from block 0 and 8 from block 1. n = 0 computes nothing. Because it XORs in place, the same call
// encrypts and decrypts.
void keystream_xor_with(Mac& mac, std::string_view nonce, unsigned char* out, size_t n) {
  unsigned char block[BLOCK_LEN];
  uint64_t counter = 0;
  for (size_t done = 0; done < n; ++counter) {
    unsigned char be[8];
    for (int i = 0; i < 8; ++i) be[i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
    mac.begin();
    mac.update(nonce.data(), nonce.size());
    mac.update(be, sizeof be);
    mac.finish(block);
    const size_t take = std::min(BLOCK_LEN, n - done);
    xor_bytes(out + done, block, out + done, take);
    done += take;
  }
  OPENSSL_cleanse(block, sizeof block);
}

// Keeps the first 16 of the 32 digest bytes. It starts its own message, so it can share a Mac with
// keystream_xor_with in either order.
void tag_of(Mac& mac, std::string_view nonce, const unsigned char* ct, size_t n, unsigned char* tag) {
  unsigned char full[BLOCK_LEN];
  mac.begin();
  mac.update(nonce.data(), nonce.size());
  mac.update(ct, n);
  mac.finish(full);
  std::memcpy(tag, full, TAG_LEN);
}

// compressBound gives the worst-case size, so one call is enough. cap goes in as the capacity and
// comes back as the length written, which the resize then applies.
std::string compress(std::string_view in) {
  uLongf cap = compressBound(in.size());
  std::string out(cap, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(in.data()), in.size(),
                     ZLIB_LEVEL);
  if (rc != Z_OK) throw std::runtime_error("compression failed");
  out.resize(cap);
  return out;
}

// Inflates in 64 KiB pieces, since the plaintext size is not stored anywhere. Only Z_STREAM_END
// counts as success; input that runs out earlier, empty input included, ends in the ZlibError at
// the bottom.
std::string decompress(const unsigned char* in, size_t n) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw ZlibError(Z_MEM_ERROR, "Error -4 while preparing to decompress data: out of memory");
  // Releases the inflate state on the return and on every throw, including a failed append.
  struct End { z_stream* zs; ~End() { inflateEnd(zs); } } end{&zs};
  std::string out;
  size_t pos = 0;
  int rc = Z_OK;
  char buf[1 << 16];
  do {
    // zlib counts input in uInt; feed very large inputs in slices.
    if (zs.avail_in == 0 && pos < n) {
      const size_t take = std::min<size_t>(n - pos, 1u << 30);
      zs.next_in = const_cast<Bytef*>(in + pos);
      zs.avail_in = static_cast<uInt>(take);
      pos += take;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) return out;
    // Z_BUF_ERROR means no progress was possible, which is final only when no input is left to
    // feed. Otherwise the loop goes round again with more input or a fresh output buffer.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && pos >= n) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string msg = "Error " + std::to_string(rc) + " while decompressing data";
      msg += zs.msg ? std::string(": ") + zs.msg : std::string();
      throw ZlibError(rc, msg);
    }
  } while (true);
  throw ZlibError(Z_BUF_ERROR, "Error -5 while decompressing data: incomplete or truncated stream");
}

}  // namespace

// substr clamps to the data, so input shorter than the magic compares unequal instead of throwing.
bool has_magic(std::string_view data) { return data.substr(0, MAGIC.size()) == MAGIC; }

// Words go through memcpy because the pointers need not be aligned. Each word is loaded before it
// is stored, so out may be the same buffer as a, which the keystream code relies on. For n = 20,
// two words cover 16 bytes and the byte loop does the last 4.
void xor_bytes(const unsigned char* a, const unsigned char* b, unsigned char* out, size_t n) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    x ^= y;
    std::memcpy(out + k, &x, 8);
  }
  for (; k < n; ++k) out[k] = a[k] ^ b[k];
}

Digest hmac(const Key& key, std::string_view data) {
  Mac mac(key);
  Digest d;
  mac.begin();
  mac.update(data.data(), data.size());
  mac.finish(d.data());
  return d;
}

void keystream_xor(const Key& key, std::string_view nonce, unsigned char* out, size_t n) {
  Mac mac(key);
  keystream_xor_with(mac, nonce, out, n);
}

// Envelope layout: magic at 0, nonce at 4, tag at 20, ciphertext from 36. The payload is encrypted
// in place, and the tag is computed afterwards because it covers the ciphertext, not the
// plaintext. The nonce is drawn anew for each call, since repeating one under the same key would
// repeat the keystream.
std::string seal(const Key& key, std::string_view plaintext) {
  std::string payload = compress(plaintext);
  std::string env(HEADER_LEN + payload.size(), '\0');
  auto* p = reinterpret_cast<unsigned char*>(env.data());
  std::memcpy(p, MAGIC.data(), MAGIC.size());
  unsigned char* nonce = p + MAGIC.size();
  if (RAND_bytes(nonce, NONCE_LEN) != 1) throw std::runtime_error("the random source failed");
  unsigned char* ct = p + HEADER_LEN;
  std::memcpy(ct, payload.data(), payload.size());
  Mac mac(key);
  std::string_view nonce_v(reinterpret_cast<const char*>(nonce), NONCE_LEN);
  keystream_xor_with(mac, nonce_v, ct, payload.size());
  tag_of(mac, nonce_v, ct, payload.size(), nonce + NONCE_LEN);
  return env;
}

// Does not look at the magic; callers test has_magic first. A 10-byte envelope yields a 6-byte
// nonce and an empty tag and ciphertext.
std::string open(const Key& key, std::string_view envelope) {
  // Short inputs give short fields; the tag comparison alone rejects them.
  std::string_view nonce = envelope.substr(std::min(envelope.size(), MAGIC.size()), NONCE_LEN);
  std::string_view tag = envelope.substr(std::min(envelope.size(), MAGIC.size() + NONCE_LEN), TAG_LEN);
  std::string_view ctv = envelope.substr(std::min(envelope.size(), HEADER_LEN));
  Mac mac(key);
  unsigned char expected[TAG_LEN];
  tag_of(mac, nonce, reinterpret_cast<const unsigned char*>(ctv.data()), ctv.size(), expected);
  // The length test must come first, as CRYPTO_memcmp reads TAG_LEN bytes from both sides. Its
  // running time does not depend on where the bytes differ.
  if (tag.size() != TAG_LEN || CRYPTO_memcmp(expected, tag.data(), TAG_LEN) != 0) throw IntegrityError();
  // The envelope is a read-only view, so decryption works on a copy.
  std::string payload(ctv);
  keystream_xor_with(mac, nonce, reinterpret_cast<unsigned char*>(payload.data()), payload.size());
  return decompress(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
}

}  // namespace sorvo::cipher
