// JSON writer reproducing json.dumps byte for byte, and a reader with
// json.loads semantics and messages.
//
// Where a Value cannot say what a Python str would:
// - Strings are UTF-8. Bytes that are not valid UTF-8 are written as U+FFFD,
//   one per maximal invalid subpart (as bytes.decode(errors="replace")), except
//   a surrogate encoded as three bytes (surrogatepass form, which the reader
//   produces for a lone \udXXX escape): it is written back as that escape.
// - The reader turns integers outside int64 into floats; everything else
//   (NaN, Infinity, 1e400 -> inf, key order, duplicate keys) is json.loads'.
//   Invalid UTF-8 inside a string becomes U+FFFD.
// The reader is a hand-written recursive descent straight into Value: json's
// error messages and positions depend on its scanner's exact steps, which a
// general-purpose parser does not reproduce.
#include "common/json.h"

#include <Python.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/depth_guard.h"
#include "common/text.h"
#include "common/utf8_decode.h"
#include "common/utf8_encode.h"

namespace sorvo::json {

using text::append_utf8_pass;

namespace {

const char kHex[] = "0123456789abcdef";

inline bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// ED A0..BF 80..BF: a surrogate in surrogatepass form.
inline bool encoded_surrogate(std::string_view s, size_t i, char32_t& cp) {
  if (i + 2 >= s.size()) return false;
  auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
  if (static_cast<unsigned char>(s[i]) != 0xED || b1 < 0xA0 || b1 > 0xBF || !cont(b2)) return false;
  cp = 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
  return true;
}


// Escape class of an ASCII byte: 0 plain, 1 needs escaping.
struct EscapeTable {
  bool ascii[256];   // ensure_ascii=True
  bool utf8[256];    // ensure_ascii=False (bytes >= 0x80 handled apart)
  EscapeTable() {
    for (int c = 0; c < 256; ++c) {
      ascii[c] = !(c >= 0x20 && c <= 0x7E) || c == '"' || c == '\\';
      utf8[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
  }
};
const EscapeTable kEsc;

}  // namespace

namespace {

// The output text with room made ahead: each piece is stored through a
// pointer after one check for its largest size, instead of one growth check
// (and terminator) per character. The string holds zeros past the written
// text until the writer is done and cuts it. The position is kept as
// pointers: reached through the string, its size and data were loaded again
// after every byte stored.
class Out {
 public:
  explicit Out(std::string& s) : s_(s), start_(s.size()) { cur_ = end_ = s.data() + start_; }
  ~Out() { s_.resize(static_cast<size_t>(cur_ - s_.data())); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Room for n more bytes; the pointer stays valid until the next call.
  [[gnu::always_inline]] char* room(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) [[unlikely]] grow(n);
    return cur_;
  }
  void commit(char* end) { cur_ = end; }
  void put(char c) {
    char* p = room(1);
    *p = c;
    cur_ = p + 1;
  }
  void put(std::string_view t) {
    char* p = room(t.size());
    std::memcpy(p, t.data(), t.size());
    cur_ = p + t.size();
  }

 private:
  // A step as large as what this writer wrote so far, from kStep to
  // kMaxStep: the zeros cost about what the text does, and a writer on a
  // string that already holds text (one element of a run after another)
  // zeroes no more than it writes. (Fixed steps of kStep took a call to
  // resize per 256 bytes of text; kMaxStep bounds the zeros made ahead of
  // the text.)
  [[gnu::noinline]] void grow(size_t n) {
    const size_t len = static_cast<size_t>(cur_ - s_.data());
    s_.resize(len + std::max(n, std::clamp(len - start_, kStep, kMaxStep)));
    cur_ = s_.data() + len;
    end_ = s_.data() + s_.size();
  }
  static constexpr size_t kStep = 256, kMaxStep = 1024;
  std::string& s_;
  const size_t start_;
  char* cur_;
  char* end_;
};

inline char* put_u4(char* p, unsigned v) {
  p[0] = '\\', p[1] = 'u', p[2] = kHex[(v >> 12) & 15], p[3] = kHex[(v >> 8) & 15];
  p[4] = kHex[(v >> 4) & 15], p[5] = kHex[v & 15];
  return p + 6;
}

// append_escape into room made ahead (at most 12 bytes).
char* put_escape(char* p, char32_t c) {
  char two = 0;
  switch (c) {
    case '"': two = '"'; break;
    case '\\': two = '\\'; break;
    case '\n': two = 'n'; break;
    case '\r': two = 'r'; break;
    case '\t': two = 't'; break;
    case '\b': two = 'b'; break;
    case '\f': two = 'f'; break;
    default: break;
  }
  if (two) {
    p[0] = '\\', p[1] = two;
    return p + 2;
  }
  if (c >= 0x10000) {
    char32_t v = c - 0x10000;
    p = put_u4(p, 0xD800 | (v >> 10));
    return put_u4(p, 0xDC00 | (v & 0x3FF));
  }
  return put_u4(p, c);
}

// The high bit of each of eight bytes that needs the escape path: a byte
// below 0x20, '"', '\\', or one from 0x7F on (which covers both tables; the
// byte loop then tells them apart). The lowest set bit is exact (borrows and
// carries only mark bytes above a marked one).
inline uint64_t word_flags(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto has_zero = [](uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  uint64_t flagged = (x | (x + kOnes)) & kHigh;         // bytes from 0x7F on
  flagged |= (x - 0x2020202020202020ull) & ~x & kHigh;  // bytes below 0x20
  flagged |= has_zero(x ^ 0x2222222222222222ull) | has_zero(x ^ 0x5C5C5C5C5C5C5C5Cull);
  return flagged;
}

// Copies the plain bytes from src[i] on to p, sixteen or eight at a time,
// up to the first byte that needs a look or the end (the last few bytes of
// a short text are left to the caller); i and p move past what was copied. Each block is stored whole before it is
// looked at: the room holds six bytes for each one left.
#ifdef __SSE2__
// Bit k set when byte k of v needs the escape path (as word_flags says).
inline unsigned block_flags(__m128i v) {
  // Signed: bytes from 0x80 on count as below 0x20.
  __m128i f = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                           _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
  return static_cast<unsigned>(_mm_movemask_epi8(f));
}
#endif

inline void copy_plain(const char* src, size_t n, size_t& i, char*& p) {
#ifdef __SSE2__
  const size_t seg = i;
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    if (unsigned m = block_flags(v)) {
      unsigned k = static_cast<unsigned>(__builtin_ctz(m));
      i += k, p += k;
      return;
    }
    i += 16, p += 16;
  }
  // The last bytes as the block that ends the text, when the bytes of it
  // before i were copied in this call: stored again, they land where they
  // already are.
  if (i < n && n - seg >= 16) {
    const size_t back = i - (n - 16);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p - back), v);
    const unsigned m = block_flags(v) >> back;
    const size_t k = m ? static_cast<size_t>(__builtin_ctz(m)) : n - i;
    i += k, p += k;
    return;
  }
#endif
  for (uint64_t x; i + 8 <= n;) {
    std::memcpy(&x, src + i, 8);
    std::memcpy(p, &x, 8);
    if (uint64_t f = word_flags(x)) {
      size_t k = static_cast<size_t>(__builtin_ctzll(f)) / 8;
      i += k, p += k;
      return;
    }
    i += 8, p += 8;
  }
}

void write_string(Out& out, std::string_view s, bool ensure_ascii) {
  const bool* esc = ensure_ascii ? kEsc.ascii : kEsc.utf8;
  const char* src = s.data();
  const size_t n = s.size();
  // Every byte becomes at most six (\u00XX; a four-byte character twelve).
  char* p = out.room(6 * n + 2);
  *p++ = '"';
  size_t i = 0;
  for (;;) {
    // Plain text is copied as it is scanned: by blocks while no byte of
    // them needs a look, then byte by byte.
    copy_plain(src, n, i, p);
    while (i < n && !esc[static_cast<unsigned char>(src[i])]) *p++ = src[i++];
    if (i == n) break;
    const size_t j = i;
    auto c = static_cast<unsigned char>(s[j]);
    if (c < 0x80) {
      p = put_escape(p, c);
      i = j + 1;
      continue;
    }
    char32_t cp = 0;
    size_t len = text::decode_utf8_one(reinterpret_cast<const unsigned char*>(src) + j, n - j, cp);
    bool malformed = cp == text::kMalformed;
    if (malformed && encoded_surrogate(s, j, cp)) {
      if (ensure_ascii) p = put_u4(p, cp);
      else std::memcpy(p, src + j, 3), p += 3;
      i = j + 3;
      continue;
    }
    if (malformed) {
      if (ensure_ascii) p = put_u4(p, 0xFFFD);
      else std::memcpy(p, "\xEF\xBF\xBD", 3), p += 3;
      i = j + len;
      continue;
    }
    if (ensure_ascii) p = put_escape(p, cp);
    else std::memcpy(p, src + j, len), p += len;
    i = j + len;
  }
  *p++ = '"';
  out.commit(p);
}

// Whether a text's bytes lie inside the 16-byte value or key `holder`
// itself (a short text kept inline): then all sixteen may be read.
inline bool held_inline(const char* text, const void* holder) {
  return text == static_cast<const char*>(holder);
}

// Writes the n <= 15 bytes at src, which has sixteen readable bytes and a
// NUL at src[n] (a text held inline), as a JSON string in one block, after
// `before` and followed by `after` (each unless it is 0). False, with
// nothing written, when a byte needs the escape path. The NUL always needs
// it, so the text is plain when the first byte that does is the NUL. The
// room is made first: no vector is kept across the call that may make it.
[[gnu::always_inline]] inline bool put_inline_text(Out& out, const char* src, size_t n, char before, char after) {
#ifdef __SSE2__
  char* p = out.room(20);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  if (static_cast<size_t>(__builtin_ctz(block_flags(v))) != n) return false;
  if (before) *p++ = before;
  *p = '"';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 1), v);
  p[n + 1] = '"';
  p[n + 2] = after;
  out.commit(p + n + 2 + (after != 0));
  return true;
#else
  (void)out, (void)src, (void)n, (void)before, (void)after;
  return false;
#endif
}

struct Writer {
  Out out;
  const DumpOptions& opt;
  DepthGuard guard;
  std::string_view item_sep;
  std::string_view key_sep;

  Writer(std::string& o, const DumpOptions& op) : out(o), opt(op) {
    if (opt.compact) {
      item_sep = ",";
      key_sep = ":";
    } else {
      item_sep = opt.indent >= 0 ? "," : ", ";
      key_sep = ": ";
    }
  }

  void put_sep(std::string_view sep) {
    if (sep.size() == 1) out.put(sep[0]);
    else out.put(sep);
  }

  void newline(int level) {
    size_t n = static_cast<size_t>(opt.indent) * static_cast<size_t>(level);
    char* p = out.room(n + 1);
    *p = '\n';
    std::memset(p + 1, ' ', n);
    out.commit(p + 1 + n);
  }

  // n items between open and close, with json.dumps's separators and
  // indentation; each(i) writes the i-th.
  template <class Each>
  void container(char open, char close, size_t n, int level, Each&& each) {
    out.put(open);
    if (n == 0) {
      out.put(close);
      return;
    }
    DepthGuard::Enter e(guard);
    bool ind = opt.indent >= 0;
    if (ind) newline(level + 1);
    for (size_t i = 0; i < n; ++i) {
      if (i) {
        put_sep(item_sep);
        if (ind) newline(level + 1);
      }
      each(i);
    }
    if (ind) newline(level);
    out.put(close);
  }

  void put_int(int64_t i) {
    char* p = out.room(24);
    out.commit(std::to_chars(p, p + 24, i).ptr);
  }

  // The compact one-line form (separators "," and ":"), keys unsorted, as
  // the code map is written: no layout checks per item.
  bool compact_form() const { return opt.compact && opt.indent < 0 && !opt.sort_keys; }
  void write_compact(const Value& v) {
    switch (v.type()) {
      case Value::Type::Array: {
        const Array& a = v.as_array();
        if (a.empty()) return out.put(std::string_view("[]"));
        DepthGuard::Enter e(guard);
        out.put('[');
        compact_item(a[0]);
        for (size_t i = 1; i < a.size(); ++i) {
          out.put(',');
          compact_item(a[i]);
        }
        out.put(']');
        return;
      }
      case Value::Type::Object: {
        const auto& all = v.as_object().items();
        if (all.empty()) return out.put(std::string_view("{}"));
        DepthGuard::Enter e(guard);
        compact_member<'{'>(all[0]);
        for (size_t i = 1; i < all.size(); ++i) compact_member<','>(all[i]);
        out.put('}');
        return;
      }
      default: compact_item(v); return;
    }
  }
  // Strings and integers, most of a map's values, are written in place
  // rather than through a call each.
  [[gnu::always_inline]] void compact_item(const Value& v) {
    switch (v.type()) {
      case Value::Type::String: {
        const Str& t = v.as_string();
        if (!held_inline(t.data(), &t) || !put_inline_text(out, t.data(), t.size(), 0, 0))
          write_string(out, t, opt.ensure_ascii);
        return;
      }
      case Value::Type::Int: put_int(v.as_int()); return;
      case Value::Type::Array:
      case Value::Type::Object: write_compact(v); return;
      default: write(v, 0); return;
    }
  }
  // The separator before a member, its name, ':' and its value.
  template <char kBefore>
  [[gnu::always_inline]] void compact_member(const Object::Item& it) {
    const Key& k = it.first;
    if (!held_inline(k.data(), &k) || !put_inline_text(out, k.data(), k.size(), kBefore, ':')) {
      out.put(kBefore);
      compact_key(k);
    }
    compact_item(it.second);
  }
  // A member's name and ':' in the compact form.
  void compact_key(const Key& k) {
    if (held_inline(k.data(), &k) && put_inline_text(out, k.data(), k.size(), 0, ':')) return;
    write_string(out, k, opt.ensure_ascii);
    out.put(':');
  }
  void write_top(const Value& v) {
    if (compact_form()) write_compact(v);
    else write(v, 0);
  }

  void write(const Value& v, int level) {
    switch (v.type()) {
      case Value::Type::Null: out.put("null"); return;
      case Value::Type::Bool: out.put(v.as_bool() ? std::string_view("true") : std::string_view("false")); return;
      case Value::Type::Int: put_int(v.as_int()); return;
      case Value::Type::Float: out.put(float_repr(v.as_float())); return;
      case Value::Type::String: write_string(out, v.as_string(), opt.ensure_ascii); return;
      case Value::Type::Array: {
        const Array& a = v.as_array();
        container('[', ']', a.size(), level, [&](size_t i) { write(a[i], level + 1); });
        return;
      }
      case Value::Type::Object: {
        const auto& all = v.as_object().items();
        auto item = [&](const Object::Item& it) {
          write_string(out, it.first, opt.ensure_ascii);
          put_sep(key_sep);
          write(it.second, level + 1);
        };
        if (!opt.sort_keys) {
          container('{', '}', all.size(), level, [&](size_t i) { item(all[i]); });
          return;
        }
        std::vector<const Object::Item*> sorted;
        sorted.reserve(all.size());
        for (const auto& it : all) sorted.push_back(&it);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Object::Item* a, const Object::Item* b) { return a->first < b->first; });
        container('{', '}', sorted.size(), level, [&](size_t i) { item(*sorted[i]); });
        return;
      }
    }
  }
};

}  // namespace

void append_escape(std::string& out, char32_t c) {
  char b[12];
  out.append(b, static_cast<size_t>(put_escape(b, c) - b));
}

std::string float_repr(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then repr's layout: positional when the
  // decimal exponent is in [-4, 16), scientific otherwise.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t epos = sci.find('e');
  std::string digits;
  digits += sci[0];
  if (epos > 1) digits.append(sci.substr(2, epos - 2));
  int exp = 0;
  std::string_view es = sci.substr(epos + 1);
  if (es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  std::string out;
  if (neg) out += '-';
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    size_t intlen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intlen) {
      out += digits;
      out.append(intlen - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, intlen);
      out += '.';
      out.append(digits, intlen);
    }
  }
  return out;
}

void dump_to(std::string& out, const Value& v, const DumpOptions& opt) {
  Writer w(out, opt);
  w.write_top(v);
}

struct TextWriter::Impl {
  Writer w;
  Impl(std::string& out, const DumpOptions& opt) : w(out, opt) {}
};

TextWriter::TextWriter(std::string& out, const DumpOptions& opt) : impl_(std::make_unique<Impl>(out, opt)) {}
TextWriter::~TextWriter() = default;

void TextWriter::value(const Value& v) { impl_->w.write_top(v); }

void TextWriter::key(const Key& k) {
  Writer& w = impl_->w;
  if (w.compact_form()) return w.compact_key(k);
  write_string(w.out, k, w.opt.ensure_ascii);
  w.put_sep(w.key_sep);
}

void TextWriter::put(char c) { impl_->w.out.put(c); }

void append_string(std::string& out, std::string_view s, bool ensure_ascii) {
  Out o(out);
  write_string(o, s, ensure_ascii);
}

std::string dumps(const Value& v, const DumpOptions& opt) {
  std::string out;
  dump_to(out, v, opt);
  return out;
}

// ---------------------------------------------------------------- reader

namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Reader {
  std::string_view s;
  DepthGuard guard;
  // Each text is decoded here, then copied once into its value or key.
  std::string scratch;

  [[noreturn]] void fail(const char* msg, size_t pos) const {
    pos = std::min(pos, s.size());
    // json reports positions in code points.
    size_t cp = 0, line = 1, line_start_cp = 0;
    for (size_t i = 0; i < pos; ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (cont(c)) continue;
      ++cp;
      if (c == '\n') {
        ++line;
        line_start_cp = cp;
      }
    }
    std::string m = msg;
    m += ": line " + std::to_string(line) + " column " + std::to_string(cp - line_start_cp + 1) + " (char " +
         std::to_string(cp) + ")";
    throw DecodeError(m);
  }

  size_t skip_ws(size_t i) const {
    while (i < s.size() && is_ws(s[i])) ++i;
    return i;
  }

  bool lit(size_t i, std::string_view word) const { return s.substr(i, word.size()) == word; }

  // Parses one value at i (no leading whitespace); returns the index after it.
  size_t value(size_t i, Value& out) {
    if (i >= s.size()) fail("Expecting value", i);
    switch (s[i]) {
      case '"': {
        scratch.clear();
        size_t e = string(i + 1, scratch);
        out = Value(std::string_view(scratch));
        return e;
      }
      case '{': return object(i + 1, out);
      case '[': return array(i + 1, out);
      case 'n':
        if (lit(i, "null")) { out = Value(); return i + 4; }
        break;
      case 't':
        if (lit(i, "true")) { out = Value(true); return i + 4; }
        break;
      case 'f':
        if (lit(i, "false")) { out = Value(false); return i + 5; }
        break;
      case 'N':
        if (lit(i, "NaN")) { out = Value(std::numeric_limits<double>::quiet_NaN()); return i + 3; }
        break;
      case 'I':
        if (lit(i, "Infinity")) { out = Value(std::numeric_limits<double>::infinity()); return i + 8; }
        break;
      case '-':
        if (lit(i, "-Infinity")) { out = Value(-std::numeric_limits<double>::infinity()); return i + 9; }
        break;
      default: break;
    }
    return number(i, out);
  }

  size_t number(size_t start, Value& out) {
    size_t i = start, n = s.size();
    if (i < n && s[i] == '-') ++i;
    if (i < n && s[i] >= '1' && s[i] <= '9') {
      while (i < n && is_digit(s[i])) ++i;
    } else if (i < n && s[i] == '0') {
      ++i;
    } else {
      fail("Expecting value", start);
    }
    bool is_float = false;
    if (i + 1 < n && s[i] == '.' && is_digit(s[i + 1])) {
      is_float = true;
      i += 2;
      while (i < n && is_digit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      size_t e = i++;
      if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
      size_t d = i;
      while (i < n && is_digit(s[i])) ++i;
      if (i > d) is_float = true;
      else i = e;
    }
    const char* b = s.data() + start;
    const char* e = s.data() + i;
    if (!is_float) {
      int64_t x;
      auto r = std::from_chars(b, e, x);
      if (r.ec == std::errc() && r.ptr == e) {
        out = Value(x);
        return i;
      }
    }
    double d;
    auto r = std::from_chars(b, e, d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) d = out_of_range(std::string_view(b, e - b));
    out = Value(d);
    return i;
  }

  // float() of a number whose magnitude from_chars refused: inf or a signed zero.
  static double out_of_range(std::string_view t) {
    bool neg = t[0] == '-';
    size_t k = neg ? 1 : 0;
    long intlen = 0, first = -1, at = 0;  // digits seen, index of the first nonzero one
    bool frac = false;
    for (; k < t.size() && t[k] != 'e' && t[k] != 'E'; ++k) {
      if (t[k] == '.') { frac = true; continue; }
      if (!frac) ++intlen;
      if (first < 0 && t[k] != '0') first = at;
      ++at;
    }
    long ex = 0;
    if (k < t.size()) {
      std::string_view es = t.substr(k + 1);
      bool eneg = !es.empty() && es[0] == '-';
      if (!es.empty() && (es[0] == '+' || es[0] == '-')) es.remove_prefix(1);
      if (std::from_chars(es.data(), es.data() + es.size(), ex).ec != std::errc()) ex = 1L << 40;
      if (eneg) ex = -ex;
    }
    // Decimal exponent of the leading significant digit.
    double mag = (first >= 0 && intlen - first - 1 + ex > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    return neg ? -mag : mag;
  }

  // Parses a string body starting after the opening quote; returns the index after the closing quote.
  size_t string(size_t i, std::string& out) {
    size_t begin = i - 1, n = s.size();
    while (true) {
      size_t j = i;
      while (j < n) {
        auto c = static_cast<unsigned char>(s[j]);
        if (c == '"' || c == '\\') break;
        if (c < 0x20) fail("Invalid control character at", j);
        if (c < 0x80) {
          ++j;
          continue;
        }
        char32_t cp;
        size_t len = text::decode_utf8_one(reinterpret_cast<const unsigned char*>(s.data()) + j, n - j, cp);
        if (cp != text::kMalformed) {
          j += len;
          continue;
        }
        out.append(s.data() + i, j - i);
        out += "\xEF\xBF\xBD";
        j += len;
        i = j;
      }
      if (j >= n) fail("Unterminated string starting at", begin);
      out.append(s.data() + i, j - i);
      char c = s[j];
      size_t next = j + 1;
      if (c == '"') return next;
      if (next == n) fail("Unterminated string starting at", begin);
      c = s[next];
      if (c != 'u') {
        char r;
        switch (c) {
          case '"': r = '"'; break;
          case '\\': r = '\\'; break;
          case '/': r = '/'; break;
          case 'b': r = '\b'; break;
          case 'f': r = '\f'; break;
          case 'n': r = '\n'; break;
          case 'r': r = '\r'; break;
          case 't': r = '\t'; break;
          default: fail("Invalid \\escape", next - 1);
        }
        out += r;
        i = next + 1;
        continue;
      }
      ++next;
      size_t end = next + 4;
      if (end >= n) fail("Invalid \\uXXXX escape", next - 1);
      char32_t cp = 0;
      for (; next < end; ++next) {
        int h = text::hex_value(s[next]);
        if (h < 0) fail("Invalid \\uXXXX escape", end - 5);
        cp = (cp << 4) | static_cast<char32_t>(h);
      }
      if (cp >= 0xD800 && cp <= 0xDBFF && end + 6 < n && s[end] == '\\' && s[end + 1] == 'u') {
        char32_t c2 = 0;
        size_t end2 = end + 6;
        for (next += 2; next < end2; ++next) {
          int h = text::hex_value(s[next]);
          if (h < 0) fail("Invalid \\uXXXX escape", end2 - 5);
          c2 = (c2 << 4) | static_cast<char32_t>(h);
        }
        if (c2 >= 0xDC00 && c2 <= 0xDFFF) {
          cp = 0x10000 + (((cp - 0xD800) << 10) | (c2 - 0xDC00));
          end = end2;
        }
      }
      // A lone surrogate is kept in surrogatepass form.
      append_utf8_pass(out, cp);
      i = end;
    }
  }

  size_t object(size_t i, Value& out) {
    DepthGuard::Enter e(guard);
    Object obj;
    auto& items = obj.items();
    size_t n = s.size();
    i = skip_ws(i);
    if (i >= n || s[i] != '}') {
      while (true) {
        if (i >= n || s[i] != '"') fail("Expecting property name enclosed in double quotes", i);
        scratch.clear();
        i = string(i + 1, scratch);
        Key key(scratch);
        i = skip_ws(i);
        if (i >= n || s[i] != ':') fail("Expecting ':' delimiter", i);
        i = skip_ws(i + 1);
        Value v;
        i = value(i, v);
        items.emplace_back(std::move(key), std::move(v));
        i = skip_ws(i);
        if (i < n && s[i] == '}') break;
        if (i >= n || s[i] != ',') fail("Expecting ',' delimiter", i);
#if PY_VERSION_HEX >= 0x030D0000
        size_t comma = i;
        i = skip_ws(i + 1);
        if (i < n && s[i] == '}') fail("Illegal trailing comma before end of object", comma);
#else
        i = skip_ws(i + 1);
#endif
      }
    }
    dedupe(obj);
    out = Value(std::move(obj));
    return i + 1;
  }

  size_t array(size_t i, Value& out) {
    DepthGuard::Enter e(guard);
    Array arr;
    size_t n = s.size();
    i = skip_ws(i);
    if (i >= n || s[i] != ']') {
      while (true) {
        arr.emplace_back();
        i = value(i, arr.back());
        i = skip_ws(i);
        if (i < n && s[i] == ']') break;
        if (i >= n || s[i] != ',') fail("Expecting ',' delimiter", i);
#if PY_VERSION_HEX >= 0x030D0000
        size_t comma = i;
        i = skip_ws(i + 1);
        if (i < n && s[i] == ']') fail("Illegal trailing comma before end of array", comma);
#else
        i = skip_ws(i + 1);
#endif
      }
    }
    out = Value(std::move(arr));
    return i + 1;
  }

  // dict(pairs): a repeated key keeps its first position and takes the last value.
  static void dedupe(Object& obj) {
    auto& items = obj.items();
    size_t n = items.size();
    if (n < 2) return;
    bool dup = false;
    if (n <= 16) {
      for (size_t a = 1; a < n && !dup; ++a)
        for (size_t b = 0; b < a; ++b)
          if (items[a].first == items[b].first) { dup = true; break; }
    } else {
      std::vector<size_t> idx(n);
      std::iota(idx.begin(), idx.end(), 0);
      std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return items[a].first < items[b].first; });
      for (size_t k = 1; k < n; ++k)
        if (items[idx[k]].first == items[idx[k - 1]].first) { dup = true; break; }
    }
    if (!dup) return;
    std::unordered_map<std::string, size_t> where;
    Vec<Object::Item> kept;
    kept.reserve(n);
    for (auto& it : items) {
      auto [pos, fresh] = where.emplace(it.first, kept.size());
      if (fresh) kept.push_back(std::move(it));
      else kept[pos->second].second = std::move(it.second);
    }
    items = std::move(kept);
  }
};

}  // namespace

Value loads(std::string_view text) {
  Reader r{text, DepthGuard()};
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    r.fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
  Value out;
  size_t i = r.value(r.skip_ws(0), out);
  i = r.skip_ws(i);
  if (i != text.size()) r.fail("Extra data", i);
  return out;
}

}  // namespace sorvo::json
