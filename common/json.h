// JSON text byte-identical to the host's json.dumps, and a fast reader.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/value.h"

namespace sorvo::json {

struct DumpOptions {
  bool ensure_ascii = true;
  int indent = -1;  // -1: None (one line)
  bool compact = false;  // separators=(",", ":")
  bool sort_keys = false;
};

inline DumpOptions compact_utf8() { return DumpOptions{false, -1, true, false}; }
inline DumpOptions indented(int n, bool ensure_ascii = false) { return DumpOptions{ensure_ascii, n, false, false}; }

std::string dumps(const Value& v, const DumpOptions& opt = {});
void dump_to(std::string& out, const Value& v, const DumpOptions& opt = {});
// Appends many values, keys and punctuation to one text, as dump_to and
// append_string would one by one, keeping the room made ahead between them.
// The text is cut to what was written when the writer goes.
class TextWriter {
 public:
  TextWriter(std::string& out, const DumpOptions& opt);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  void value(const Value& v);
  // An object member's name and the separator after it.
  void key(const Key& k);
  void put(char c);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// Appends s as a JSON string, as dump_to writes a string value.
void append_string(std::string& out, std::string_view s, bool ensure_ascii);
// Appends the escape json.dumps writes for a character that needs one: the
// short forms of '"', '\\', \n, \r, \t, \b and \f, else \uXXXX (a surrogate
// pair above U+FFFF).
void append_escape(std::string& out, char32_t c);
// repr(float) as the host prints it; json.dumps writes floats this way
// (with NaN, Infinity, -Infinity for the specials).
std::string float_repr(double d);

// Parse error: message and position in the style of json.JSONDecodeError.
struct DecodeError : sorvo::ValueError { using sorvo::ValueError::ValueError; };

// json.loads semantics: duplicate keys keep the first position and last value;
// NaN / Infinity accepted. Throws DecodeError.
Value loads(std::string_view text);

}  // namespace sorvo::json
