// Python re patterns on PCRE2. The pattern is re-tokenised with re's own
// parsing rules and written out as an equivalent PCRE2 pattern: re's escape
// rules and errors (\q, \e, \K, (?R), (?P>n) ... are refused as re refuses
// them), its \s set (str.isspace(), spelled out), \Z, \v, {,n}, named groups
// (renamed to numbers, so any identifier works as a name), scoped (?a:) and
// (?x:), verbose mode, classes ("[" and POSIX-looking text are literal in re).
// \w and \d are PCRE2's UCP ones: \p{L}\p{N}_ equals re's "alnum or _" (no
// marks in either) and \p{Nd} equals re's \d. Matching uses
// PCRE2_ALT_CIRCUMFLEX (re's (?m)^ also matches after a final newline) and
// PCRE2_NOTEMPTY_ATSTART for re's "an empty match may not follow at the end of
// an empty match" rule in finditer/sub/split.
//
// Known differences from re (each pinned by a test):
// - Case-insensitive matching is PCRE2's Unicode simple case folding plus the
//   few equivalences re adds (i/I/İ/ı, ΐ/ΐ, ΰ/ΰ, ﬅ/ﬆ, written out as classes),
//   which together agree with re's. Under re.ASCII|re.IGNORECASE non-ASCII
//   letters still fold (é matches É); re folds only ASCII there.
// - \N{NAME} escapes are refused (PatternError).
// - Surrogate code points (\ud800 etc.) can never match: subjects are UTF-8.
//   Bytes of the subject that are not valid UTF-8 match nothing, not even "."
//   or a negated class.
// - Look-behind alternatives may differ in length (PCRE2 allows (?<=a|bc),
//   re refuses it); each alternative must still be fixed-length.
// - Repeat counts above 65535 are refused; re allows up to 2**32-2.
// - Backtracking beyond the match/depth limits raises MatchLimitError where
//   re would keep going.
// - Unicode classes come from PCRE2's tables (Unicode 14 for 10.42), which
//   agree with the host's \w and \d only where the Unicode versions agree.
// - split() reports a group that did not take part as "" (re gives None).
// - The few errors only PCRE2 detects (a conditional with three branches, a
//   look-behind that is not fixed-length) carry PCRE2's wording, no position.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/regex.h"

#include <Python.h>
#include <pcre2.h>

#include <algorithm>
#include <mutex>

#include "common/text.h"
#include "common/utf8_encode.h"

namespace sorvo::re {

using text::append_utf8_pass;

namespace {

// Budgets placed on each thread's match context; a match that exceeds one ends in MatchLimitError
// instead of backtracking on.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 250'000;
// PCRE2 counts this limit in kibibytes, so the value is 256 MiB, while the JIT stack sizes below
// are in bytes.
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
constexpr size_t kJitStackMax = 8 * 1024 * 1024;
// A match that runs out of the per-thread JIT stack is retried once on a
// stack this large (address space reserved, pages committed as used).
constexpr size_t kJitStackBig = size_t(1) << 30;

// re's \s for str patterns is str.isspace(), spelled out: PCRE2's UCP \s lacks
// \x1c-\x1f and still counts U+180E.
constexpr const char* kSpaceUni =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
// Like the other set constants, this is class content without brackets, so it can be wrapped in [
// ] or [^ ] or merged into a larger class.
constexpr const char* kSpaceAscii = "\\t\\n\\x{0b}\\f\\r\\x{20}";
constexpr const char* kWordAscii = "A-Za-z0-9_";
constexpr const char* kDigitAscii = "0-9";

inline bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_oct(char32_t c) { return c >= '0' && c <= '7'; }

// The braces end the number, so a digit that follows in the output is not read as part of it.
std::string hex_escape(char32_t cp) {
  char b[16];
  snprintf(b, sizeof b, "\\x{%x}", static_cast<unsigned>(cp));
  return b;
}

// Decodes the pattern (which must be valid UTF-8) into code points.
std::u32string decode_pattern(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; len = 2; }
    else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; len = 3; }
    else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; len = 4; }
    else throw PatternError("pattern is not valid UTF-8");
    // The length is tested before the continuation bytes are read, so a sequence cut off at the
    // end is an error and not an overread.
    if (i + len > n) throw PatternError("pattern is not valid UTF-8");
    for (int k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) throw PatternError("pattern is not valid UTF-8");
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0, which is
    // below 0x800. Overlong two-byte forms were already stopped by the C2 lower bound on the lead
    // byte.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      throw PatternError("pattern is not valid UTF-8");
    out += cp;
    i += len;
  }
  return out;
}

// --------------------------------------------------------- translation

struct Translator {
  // Held as code points, so that i and the positions in error messages count characters, not
  // bytes.
  std::u32string p;
  size_t i = 0;
  uint32_t flags;       // global flags (argument plus leading inline flags)
  bool verbose = false;
  bool ascii = false;   // current scope
  bool icase = false;   // current scope
  std::string out;
  // What the output just received, which decides whether a quantifier may follow: NOTHING after an
  // opening parenthesis or "|", AT after an anchor or boundary, REPEAT after a quantifier.
  enum Last { NOTHING, AT, ITEM, REPEAT } last = NOTHING;

  // The settings in force before a group opened; close_group puts them back, which is what limits
  // an inline flag to its group.
  struct Scope {
    size_t open_pos;
    bool verbose, ascii, icase;
    long group;  // capturing group number, 0 when none
  };
  std::vector<Scope> scopes;
  long groups = 0;
  // Entry 0 is a filler so that group numbers index directly. An entry stays false until the
  // group's closing parenthesis, which is how (a\1) is refused.
  std::vector<bool> closed{true};  // by group number
  // Grows in step with closed, with "" for an unnamed group. The names live only here, since the
  // output refers to groups by number.
  std::vector<std::string> names{""};

  Translator(std::string_view pattern, uint32_t f) : p(decode_pattern(pattern)), flags(f) {
    verbose = flags & VERBOSE;
    ascii = flags & ASCII;
    icase = flags & IGNORECASE;
  }

  // Case-insensitive equivalences re has beyond PCRE2's case folding.
  static const std::vector<std::u32string>& fold_extras() {
    static const std::vector<std::u32string> sets = {
        {U'I', U'i', 0x130, 0x131}, {0x390, 0x1FD3}, {0x3B0, 0x1FE3}, {0xFB05, 0xFB06}};
    return sets;
  }
  const std::u32string* fold_set(char32_t cp) const {
    // Under ASCII the extra equivalences do not apply, because they all reach beyond ASCII
    // letters.
    if (!icase || ascii) return nullptr;
    for (const auto& set : fold_extras())
      if (set.find(cp) != std::u32string::npos) return &set;
    return nullptr;
  }

  // Looks at the whole-pattern flag only, while `ascii` can also be true through an enclosing
  // (?a:) group.
  bool global_ascii() const { return flags & ASCII; }
  // Under re.ASCII (global or scoped) categories are spelled out as classes:
  // PCRE2 10.42's JIT with PCRE2_MATCH_INVALID_UTF misses non-ASCII
  // characters for the non-UCP \W.
  bool ascii_classes() const { return ascii; }

  [[noreturn]] void error(const std::string& msg, size_t pos) const {
    std::string m = msg + " at position " + std::to_string(pos);
    bool multiline = p.find(U'\n') != std::u32string::npos;
    if (multiline) {
      size_t line = 1, col = 1;
      for (size_t k = 0; k < pos && k < p.size(); ++k) {
        if (p[k] == U'\n') { ++line; col = 1; }
        else ++col;
      }
      m += " (line " + std::to_string(line) + ", column " + std::to_string(col) + ")";
    }
    throw PatternError(m);
  }

  std::string text(size_t a, size_t b) const {
    std::string s;
    for (size_t k = a; k < b && k < p.size(); ++k) append_utf8_pass(s, p[k]);
    return s;
  }

  bool at_end() const { return i >= p.size(); }
  // Past the end this gives 0, the same as a real NUL in the pattern, so code that must tell them
  // apart asks has() first.
  char32_t peek(size_t k = 0) const { return i + k < p.size() ? p[i + k] : 0; }
  bool has(size_t k = 0) const { return i + k < p.size(); }

  void literal(char32_t cp) {
    // With IGNORECASE, "i" leaves here as [\x{49}\x{69}\x{130}\x{131}], one item that a following
    // quantifier repeats whole.
    if (const std::u32string* set = fold_set(cp)) {
      out += "[";
      for (char32_t c : *set) out += hex_escape(c);
      out += "]";
      last = ITEM;
      return;
    }
    // Only ASCII letters and digits and non-ASCII characters are copied as they are. Other ASCII
    // goes out in hex so PCRE2 cannot read it as syntax: a literal "{" becomes \x{7b}. A surrogate
    // cannot occur in valid UTF-8, so it becomes a forced failure.
    if (cp >= 0xD800 && cp <= 0xDFFF) out += "(*FAIL)";
    else if (cp < 0x80 && (is_ascii_letter(cp) || is_ascii_digit(cp))) out += static_cast<char>(cp);
    else if (cp >= 0x80) append_utf8_pass(out, cp);
    else out += hex_escape(cp);
    last = ITEM;
  }

  // Reads n hex digits after an \x, \u or \U at `start`.
  char32_t hex_digits(size_t n, size_t start) {
    char32_t v = 0;
    for (size_t k = 0; k < n; ++k) {
      // i moves only over digits that were accepted, so the message shows the part that was read:
      // \x4g reports "incomplete escape \x4".
      int h = has() ? text::hex_value(peek()) : -1;
      if (h < 0) error("incomplete escape " + text(start, i), start);
      v = v * 16 + char32_t(h);
      ++i;
    }
    return v;
  }

  // \x \u \U, octal; returns true and the code point when the escape at `start` (c = letter) is one.
  bool numeric_escape(char32_t c, size_t start, char32_t& cp) {
    if (c == 'x') { cp = hex_digits(2, start); return true; }
    if (c == 'u') { cp = hex_digits(4, start); return true; }
    if (c == 'U') {
      cp = hex_digits(8, start);
      // Eight hex digits can exceed the last code point, which two or four cannot.
      if (cp > 0x10FFFF) error("bad escape " + text(start, i), start);
      return true;
    }
    if (c == 'N') error("named Unicode escapes are not supported", start);
    return false;
  }

  // \b is left out because it depends on the place: a word boundary outside a class, a backspace
  // inside one. Each caller handles it.
  static bool simple_escape(char32_t c, char32_t& cp) {
    switch (c) {
      case 'a': cp = 7; return true;
      case 'f': cp = 12; return true;
      case 'n': cp = 10; return true;
      case 'r': cp = 13; return true;
      case 't': cp = 9; return true;
      case 'v': cp = 11; return true;
      case '\\': cp = '\\'; return true;
      default: return false;
    }
  }

  // \s and \S are spelled out in both modes; the digit and word categories only when ASCII is in
  // force.
  void category(char32_t c) {
    bool loc = ascii_classes();
    switch (c) {
      case 'd': out += loc ? "[0-9]" : "\\d"; break;
      case 'D': out += loc ? "[^0-9]" : "\\D"; break;
      case 'w': out += loc ? "[A-Za-z0-9_]" : "\\w"; break;
      case 'W': out += loc ? "[^A-Za-z0-9_]" : "\\W"; break;
      case 's': out += std::string("[") + (loc ? kSpaceAscii : kSpaceUni) + "]"; break;
      case 'S': out += std::string("[^") + (loc ? kSpaceAscii : kSpaceUni) + "]"; break;
    }
    last = ITEM;
  }

  // The order of the tests matters: anchors and categories first, then character escapes, then
  // digits, which may mean octal or a group. A letter that is left over is an error, while escaped
  // punctuation stands for itself.
  void escape() {
    size_t start = i++;
    if (at_end()) error("bad escape (end of pattern)", start);
    char32_t c = p[i++];
    char32_t cp;
    switch (c) {
      case 'A': out += "\\A"; last = AT; return;
      // PCRE2's own \Z also matches before a final newline; its \z matches only at the very end,
      // as re's \Z does.
      case 'Z': out += "\\z"; last = AT; return;
#if PY_VERSION_HEX >= 0x030E0000
      case 'z': out += "\\z"; last = AT; return;
#endif
      case 'b':
      case 'B':
        // A boundary is a word character on exactly one side, and \B is one on both sides or on
        // neither. The outer (?: ) keeps the alternation from splitting the surrounding pattern.
        if (ascii_classes()) {
          const char* w = "[A-Za-z0-9_]";
          std::string a = std::string("(?<=") + w + ")", na = std::string("(?<!") + w + ")";
          std::string b = std::string("(?=") + w + ")", nb = std::string("(?!") + w + ")";
          if (c == 'b') out += "(?:" + a + nb + "|" + na + b + ")";
          else out += "(?:" + a + b + "|" + na + nb + ")";
        } else {
          out += c == 'b' ? "\\b" : "\\B";
        }
        last = AT;
        return;
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
        category(c);
        return;
      default: break;
    }
    if (simple_escape(c, cp)) { literal(cp); return; }
    if (numeric_escape(c, start, cp)) { literal(cp); return; }
    // \0 takes at most two more octal digits, so \012 is 10 and the largest value is \077, or 63.
    // No range check is needed here, unlike below.
    if (c == '0') {
      cp = 0;
      for (int k = 0; k < 2 && has() && is_oct(peek()); ++k) cp = cp * 8 + (p[i++] - '0');
      literal(cp);
      return;
    }
    if (is_ascii_digit(c)) {
      // Three octal digits are a character: \101 is 64 + 0 + 1 = 65, "A". Otherwise two digits are
      // a decimal group number, so \18 means group 18 even if only group 1 exists. \400 would be
      // 256 and is refused.
      if (has() && is_ascii_digit(peek())) {
        char32_t c2 = p[i++];
        if (is_oct(c) && is_oct(c2) && has() && is_oct(peek())) {
          char32_t c3 = p[i++];
          cp = (c - '0') * 64 + (c2 - '0') * 8 + (c3 - '0');
          if (cp > 0377) error("octal escape value " + text(start, i) + " outside of range 0-0o377", start);
          literal(cp);
          return;
        }
        backref((c - '0') * 10 + (c2 - '0'), start);
        return;
      }
      backref(c - '0', start);
      return;
    }
    if (c < 0x80 && is_ascii_letter(c)) error("bad escape " + text(start, i), start);
    literal(c);
  }

  // The range check has to come first, since g then indexes closed.
  void backref(long g, size_t start) {
    if (g > groups) error("invalid group reference " + std::to_string(g), start + 1);
    if (!closed[g]) error("cannot refer to an open group", start);
    // The braces keep a following digit separate: in verbose mode "\1 0" becomes \g{1}0, group 1
    // and then a zero.
    out += "\\g{" + std::to_string(g) + "}";
    last = ITEM;
  }

  // ---- character classes

  // An item of a class: a code point, or a category letter (d D s S w W).
  struct ClassItem {
    bool cat;
    char32_t v;
  };

  // Inside a class there are no group references or anchors. \b is a backspace, [\1] is the
  // character with code 1, and [\8] is an error because a digit here has to begin an octal number.
  ClassItem class_escape(size_t start) {
    ++i;  // backslash
    if (at_end()) error("bad escape (end of pattern)", start);
    char32_t c = p[i++];
    char32_t cp;
    if (c == 'b') return {false, 8};
    if (simple_escape(c, cp)) return {false, cp};
    if (c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W') return {true, c};
    if (numeric_escape(c, start, cp)) return {false, cp};
    if (is_oct(c)) {
      cp = c - '0';
      for (int k = 0; k < 2 && has() && is_oct(peek()); ++k) cp = cp * 8 + (p[i++] - '0');
      if (cp > 0377) error("octal escape value " + text(start, i) + " outside of range 0-0o377", start);
      return {false, cp};
    }
    if (is_ascii_digit(c) || is_ascii_letter(c)) error("bad escape " + text(start, i), start);
    return {false, c};
  }

  // plain collects what fits between one pair of brackets. char_class combines it with negsets
  // once the whole class has been read.
  struct ClassOut {
    std::string plain;
    std::vector<std::string> negsets;  // complements that cannot sit inside one PCRE2 class
  };

  // Punctuation goes out in hex, so "]", "^", "-" and "[" carry no special meaning in the class
  // being written.
  static std::string class_char(char32_t cp) {
    if (cp < 0x80 && (is_ascii_letter(cp) || is_ascii_digit(cp))) return std::string(1, char(cp));
    return hex_escape(cp);
  }

  void add_range(ClassOut& c, char32_t lo, char32_t hi) {
    // Surrogates cannot occur in a UTF-8 subject; PCRE2 refuses them as endpoints.
    if (lo >= 0xD800 && lo <= 0xDFFF) lo = 0xE000;
    if (hi >= 0xD800 && hi <= 0xDFFF) hi = 0xD7FF;
    // A range that lay wholly among the surrogates now runs from E000 down to D7FF and adds
    // nothing.
    if (lo > hi) return;
    if (icase && !ascii)
      for (const auto& set : fold_extras())
        for (char32_t x : set)
          if (x >= lo && x <= hi) {
            // One member inside the range brings in its whole set: [a-k] with IGNORECASE contains
            // "i" and so also gains U+0130 and U+0131. The break avoids writing the set again for
            // its next member.
            for (char32_t y : set) c.plain += class_char(y);
            break;
          }
    c.plain += class_char(lo);
    if (hi != lo) {
      c.plain += '-';
      c.plain += class_char(hi);
    }
  }

  // A positive set can join the other content, but the complement of a spelled-out set cannot, so
  // it is set aside in negsets. That is always so for \S, and for \D and \W under ASCII.
  void add_category(ClassOut& c, char32_t cat) {
    bool loc = ascii_classes();
    switch (cat) {
      case 'd': c.plain += loc ? kDigitAscii : "\\d"; break;
      case 'w': c.plain += loc ? kWordAscii : "\\w"; break;
      case 's': c.plain += loc ? kSpaceAscii : kSpaceUni; break;
      case 'D':
        if (loc) c.negsets.push_back(kDigitAscii);
        else c.plain += "\\D";
        break;
      case 'W':
        if (loc) c.negsets.push_back(kWordAscii);
        else c.plain += "\\W";
        break;
      case 'S': c.negsets.push_back(loc ? kSpaceAscii : kSpaceUni); break;
    }
  }

  void char_class() {
    size_t here = i++;
    bool negate = false;
    if (has() && peek() == '^') {
      negate = true;
      ++i;
    }
    ClassOut c;
    bool any = false;
    auto item_at = [&](size_t& tokstart) -> ClassItem {
      tokstart = i;
      if (at_end()) error("unterminated character set", here);
      if (peek() == '\\') return class_escape(i);
      return {false, p[i++]};
    };
    while (true) {
      if (at_end()) error("unterminated character set", here);
      // A "]" closes the class only after at least one item, so []a] and [^]a] contain a literal
      // bracket.
      if (peek() == ']' && any) {
        ++i;
        break;
      }
      size_t s1;
      ClassItem a = item_at(s1);
      size_t e1 = i;
      any = true;
      if (has() && peek() == '-') {
        ++i;
        if (at_end()) error("unterminated character set", here);
        // A "-" right before the closing bracket is literal, so [a-] holds "a" and "-", and [\d-]
        // is allowed although a category cannot begin a range.
        if (peek() == ']') {
          ++i;
          if (a.cat) add_category(c, a.v);
          else add_range(c, a.v, a.v);
          add_range(c, '-', '-');
          break;
        }
        size_t s2;
        ClassItem b = item_at(s2);
        // A category at either end and a descending range such as [z-a] are both refused, with the
        // source text of both ends in the message.
        if (a.cat || b.cat || b.v < a.v)
          error("bad character range " + text(s1, e1) + "-" + text(s2, i), s1);
        add_range(c, a.v, b.v);
      } else if (a.cat) {
        add_category(c, a.v);
      } else {
        add_range(c, a.v, a.v);
      }
    }
    if (c.negsets.empty()) {
      // Nothing is left when the class named only surrogates. It then matches no character, or
      // when negated any character, newline included, which "." would not give.
      if (c.plain.empty()) out += negate ? "[\\x{0}-\\x{10ffff}]" : "(*FAIL)";
      else out += std::string(negate ? "[^" : "[") + c.plain + "]";
    } else if (!negate) {
      // [a\S] = a or not-space
      out += "(?:";
      bool first = true;
      if (!c.plain.empty()) {
        out += "[" + c.plain + "]";
        first = false;
      }
      // A union of complements is written as alternatives, each of which consumes one character.
      for (const auto& n : c.negsets) {
        if (!first) out += "|";
        out += "[^" + n + "]";
        first = false;
      }
      out += ")";
    } else {
      // [^a\S] = a space that is not a
      out += "(?:";
      // Negating the union leaves characters that are in each set of negsets and not in plain.
      // [^\S\n] becomes (?:(?![\x{a}])[...]) with the space set in the last brackets: a space
      // other than a newline.
      if (!c.plain.empty()) out += "(?![" + c.plain + "])";
      // Further sets are tested by look-ahead on the same character, so that only the final class
      // consumes it.
      for (size_t k = 1; k < c.negsets.size(); ++k) out += "(?=[" + c.negsets[k] + "])";
      out += "[" + c.negsets[0] + "])";
    }
    last = ITEM;
  }

  // ---- repeats

  void check_repeatable(size_t pos) {
    // "^*" and "(*" stop at the first check, "a{2}{3}" at the second. Refusing "(*" also keeps
    // PCRE2's own (*VERB) syntax from being entered through a pattern.
    if (last == NOTHING || last == AT) error("nothing to repeat", pos);
    if (last == REPEAT) error("multiple repeat", pos);
  }

  void repeat_suffix() {
    if (has() && (peek() == '?' || peek() == '+')) out += static_cast<char>(p[i++]);
    last = REPEAT;
  }

  // "{" at i: a repeat when it reads {m}, {m,}, {,n}, {m,n} or {,}; otherwise a literal.
  void brace() {
    size_t here = i;
    size_t k = i + 1;
    // "{}" is plain text. Only the brace is consumed here, and the main loop reads the "}" as a
    // literal.
    if (k < p.size() && p[k] == '}') {
      literal('{');
      ++i;
      return;
    }
    std::string lo, hi;
    while (k < p.size() && is_ascii_digit(p[k])) lo += char(p[k++]);
    bool comma = false;
    if (k < p.size() && p[k] == ',') {
      comma = true;
      ++k;
      while (k < p.size() && is_ascii_digit(p[k])) hi += char(p[k++]);
    } else {
      // {3} has no comma, so both bounds are 3; {3,} leaves hi empty, which means no upper bound.
      hi = lo;
    }
    // Not a repeat after all: only the "{" becomes a literal, and i goes back to the character
    // after it so that the digits already scanned are read again as text.
    if (k >= p.size() || p[k] != '}') {
      literal('{');
      ++i;
      return;
    }
    i = k + 1;
    // Tested only once the text is known to be a repeat, because a literal brace may stand where
    // nothing can be repeated.
    check_repeatable(here);
    auto num = [&](const std::string& s) -> unsigned long long {
      // The length test comes first so that stoull cannot overflow; 65535 is the largest count
      // PCRE2 accepts.
      if (s.size() > 10) error("the repetition number is too large", here);
      unsigned long long v = std::stoull(s);
      if (v > 65535) error("the repetition number is too large", here);
      return v;
    };
    unsigned long long mn = lo.empty() ? 0 : num(lo);
    if (!hi.empty()) {
      unsigned long long mx = num(hi);
      if (mx < mn) error("min repeat greater than max repeat", here + 1);
    }
    // A missing minimum is written as 0, so {,5} goes out as {0,5} and {,} as {0,}.
    out += "{" + std::to_string(mn);
    if (comma) out += "," + (hi.empty() ? std::string() : std::to_string(num(hi)));
    out += "}";
    repeat_suffix();
  }

  // ---- groups

  std::string read_name(char32_t term, size_t start) {
    // Leaves i just past the terminator. The end of the pattern is tested before emptiness, so
    // "(?P<" is reported as unterminated and "(?P<>" as a missing name.
    size_t s = i;
    while (has() && peek() != term) ++i;
    if (at_end()) error("missing " + std::string(1, char(term)) + ", unterminated name", start);
    if (i == s) error("missing group name", start);
    std::string name = text(s, i);
    ++i;
    return name;
  }

  static bool is_identifier(const std::string& s) { return text::str_isidentifier(s); }

  // Unnamed groups are stored as "", so callers check for an identifier first; -1 means no such
  // group.
  long name_index(const std::string& name) const {
    for (size_t g = 1; g < names.size(); ++g)
      if (names[g] == name) return long(g);
    return -1;
  }

  void open_capture(const std::string& name, size_t pos) {
    // Numbers are given at the opening parenthesis, in the order PCRE2 counts them, so they can be
    // used in \g{n} unchanged.
    ++groups;
    closed.push_back(false);
    names.push_back(name);
    scopes.push_back({pos, verbose, ascii, icase, groups});
    out += "(";
    last = NOTHING;
  }

  void open_plain(const std::string& opener, size_t pos) {
    scopes.push_back({pos, verbose, ascii, icase, 0});
    out += opener;
    last = NOTHING;
  }

  // The values for "u" and "L" lie above the low byte. They serve only to detect conflicts while
  // parsing and are masked off before flags is updated.
  static int flag_bit(char32_t c) {
    switch (c) {
      case 'i': return IGNORECASE;
      case 'm': return MULTILINE;
      case 's': return DOTALL;
      case 'x': return VERBOSE;
      case 'a': return ASCII;
      case 'u': return 1 << 8;
      case 'L': return 1 << 9;
      default: return 0;
    }
  }

  // After "(?" with a flag letter or "-" at i.
  void flags_group(size_t start) {
    uint32_t add = 0, del = 0;
    char32_t c = peek();
    auto bad = [&](const char* m) { error(m, i); };
    if (c != '-') {
      while (true) {
        int f = flag_bit(c);
        if (f == (1 << 9)) error("bad inline flags: cannot use 'L' flag with a str pattern", i + 1);
        add |= f;
        if ((add & ASCII) && (add & (1 << 8)))
          error("bad inline flags: flags 'a', 'u' and 'L' are incompatible", i + 1);
        ++i;
        if (at_end()) bad("missing -, : or )");
        c = peek();
        if (c == ')' || c == '-' || c == ':') break;
        if (!flag_bit(c)) bad(is_ascii_letter(c) ? "unknown flag" : "missing -, : or )");
      }
    }
    if (c == ')') {
      ++i;
      // The test is on the output, not the position, so what writes nothing may come first: in
      // (?i)(?m)a the second group is still accepted.
      if (!scopes.empty() || !out.empty()) error("global flags not at the start of the expression", start);
      if ((add & ASCII) == 0 && (add & (1 << 8)) && global_ascii()) error("bad inline flag value", start);
      // The whole-pattern options and the current settings are both updated, because the
      // translation reads the latter from here on.
      flags |= add & 0xFF;
      if (add & ASCII) ascii = true;
      if (add & IGNORECASE) icase = true;
      if (add & VERBOSE) verbose = true;
      return;
    }
    if (c == '-') {
      ++i;
      if (at_end()) bad("missing flag");
      c = peek();
      if (!flag_bit(c)) bad(is_ascii_letter(c) ? "unknown flag" : "missing flag");
      // A removal list may hold only i, m, s and x, and it has to be followed by ":", since flags
      // cannot be turned off for the whole pattern.
      while (true) {
        int f = flag_bit(c);
        if (f == ASCII || f == (1 << 8) || f == (1 << 9))
          error("bad inline flags: cannot turn off flags 'a', 'u' and 'L'", i + 1);
        del |= f;
        ++i;
        if (at_end()) bad("missing :");
        c = peek();
        if (c == ':') break;
        if (!flag_bit(c)) bad(is_ascii_letter(c) ? "unknown flag" : "missing :");
      }
    }
    ++i;  // ':'
    if (add & del) error("bad inline flag value", start);
    if ((add & (1 << 8)) && global_ascii()) error("bad inline flag value", start);
    std::string opener = "(?";
    // Only i, m and s are passed on. Verbose mode and ASCII are carried out by this translator, so
    // (?ax-i: goes out as (?-i: and (?x: as (?:.
    for (auto [bit, ch] : {std::pair{IGNORECASE, 'i'}, {MULTILINE, 'm'}, {DOTALL, 's'}})
      if (add & bit) opener += ch;
    std::string dels;
    for (auto [bit, ch] : {std::pair{IGNORECASE, 'i'}, {MULTILINE, 'm'}, {DOTALL, 's'}})
      if (del & bit) dels += ch;
    if (!dels.empty()) opener += "-" + dels;
    opener += ":";
    // The scope is saved before the settings below change, so that the closing parenthesis brings
    // back the outer ones.
    open_plain(opener, start);
    if (add & ASCII) ascii = true;
    if (add & VERBOSE) verbose = true;
    if (del & VERBOSE) verbose = false;
    if (add & IGNORECASE) icase = true;
    if (del & IGNORECASE) icase = false;
  }

  void group() {
    size_t start = i++;
    if (!has() || peek() != '?') {
      open_capture("", start);
      return;
    }
    ++i;
    if (at_end()) error("unexpected end of pattern", i);
    char32_t c = p[i];
    switch (c) {
      case ':': ++i; open_plain("(?:", start); return;
      case '>': ++i; open_plain("(?>", start); return;
      case '=': ++i; open_plain("(?=", start); return;
      case '!': ++i; open_plain("(?!", start); return;
      // A comment writes nothing and leaves `last` as it was, so in a(?#note)* the star still
      // repeats "a".
      case '#':
        while (has() && peek() != ')') ++i;
        if (at_end()) error("missing ), unterminated comment", start);
        ++i;
        return;
      case '<': {
        ++i;
        if (at_end()) error("unexpected end of pattern", i);
        char32_t d = p[i++];
        if (d == '=') { open_plain("(?<=", start); return; }
        if (d == '!') { open_plain("(?<!", start); return; }
        error("unknown extension ?<" + text(i - 1, i), start + 1);
      }
      case 'P': {
        ++i;
        if (at_end()) error("unexpected end of pattern", i);
        char32_t d = p[i++];
        if (d == '<') {
          // Names begin four characters after the opening parenthesis, past "(?P<", which is where
          // the errors below point.
          std::string name = read_name('>', i);
          if (!is_identifier(name)) error("bad character in group name '" + name + "'", start + 4);
          long prev = name_index(name);
          if (prev >= 0)
            error("redefinition of group name '" + name + "' as group " + std::to_string(groups + 1) + "; was group " +
                      std::to_string(prev),
                  start + 4);
          open_capture(name, start);
          return;
        }
        if (d == '=') {
          std::string name = read_name(')', i);
          if (!is_identifier(name)) error("bad character in group name '" + name + "'", start + 4);
          long g = name_index(name);
          if (g < 0) error("unknown group name '" + name + "'", start + 4);
          // As with \1, a named reference inside its own group is refused.
          if (!closed[g]) error("cannot refer to an open group", start);
          out += "\\g{" + std::to_string(g) + "}";
          last = ITEM;
          return;
        }
        error("unknown extension ?P" + text(i - 1, i), start + 1);
      }
      case '(': {
        ++i;
        std::string name = read_name(')', i);
        long g;
        if (is_identifier(name)) {
          g = name_index(name);
          if (g < 0) error("unknown group name '" + name + "'", start + 3);
        } else {
          for (char ch : name)
            if (!is_ascii_digit(ch)) error("bad character in group name '" + name + "'", start + 3);
          // More than five digits become 100000 without conversion, which avoids an overflow in
          // stol; the next check but one then refuses them.
          g = name.size() > 5 ? 100000 : std::stol(name);
          if (g == 0) error("bad group number", start + 3);
          if (g >= 100000) error("invalid group reference " + name, start + 3);
        }
        // A numbered condition may name a group that opens later, so its number is checked at the
        // end of run(). A named one must already exist.
        conditionals.emplace_back(g, start + 3);
        open_plain("(?(" + std::to_string(g) + ")", start);
        return;
      }
      default:
        if (c == '-' || flag_bit(c)) {
          flags_group(start);
          return;
        }
        error("unknown extension ?" + text(i, i + 1), start + 1);
    }
  }
  // Group number and pattern position of each condition.
  std::vector<std::pair<long, size_t>> conditionals;

  void close_group() {
    if (scopes.empty()) error("unbalanced parenthesis", i);
    Scope s = scopes.back();
    scopes.pop_back();
    ++i;
    out += ")";
    // From here on the group may be referred to.
    if (s.group) closed[s.group] = true;
    verbose = s.verbose;
    ascii = s.ascii;
    icase = s.icase;
    // Any closed group counts as an item, look-arounds included, so a quantifier may follow it.
    last = ITEM;
  }

  std::string run() {
    while (!at_end()) {
      char32_t c = peek();
      // Skipped text leaves `last` alone, so "a +" repeats "a". Spaces inside a class are kept,
      // because char_class reads the class to its end itself.
      if (verbose) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
          ++i;
          continue;
        }
        if (c == '#') {
          while (has() && peek() != '\n') ++i;
          continue;
        }
      }
      switch (c) {
        case '\\': escape(); break;
        case '[': char_class(); break;
        case '(': group(); break;
        case ')': close_group(); break;
        // A new alternative starts empty, so "a|*" has nothing to repeat.
        case '|': ++i; out += "|"; last = NOTHING; break;
        case '^': ++i; out += "^"; last = AT; break;
        // "$" can be copied because PCRE2's default also lets it match before a final newline, as
        // re does.
        case '$': ++i; out += "$"; last = AT; break;
        case '.': ++i; out += "."; last = ITEM; break;
        case '*': case '+': case '?':
          check_repeatable(i);
          ++i;
          out += static_cast<char>(c);
          repeat_suffix();
          break;
        case '{': brace(); break;
        default: ++i; literal(c); break;
      }
    }
    // With several groups open, the position reported is that of the innermost one.
    if (!scopes.empty()) error("missing ), unterminated subpattern", scopes.back().open_pos);
    for (auto [g, pos] : conditionals)
      if (g > groups) error("invalid group reference " + std::to_string(g), pos);
    return out;
  }
};

// ------------------------------------------------------------ matching

struct ThreadState {
  // These are reused for successive matches on one thread. Each thread has its own set because the
  // JIT stack and the match data are written to during a match.
  pcre2_match_context* mctx = nullptr;
  pcre2_jit_stack* jit = nullptr;
  pcre2_match_data* md = nullptr;
  // Capacity of md in offset pairs, one for the whole match and one for each group.
  uint32_t pairs = 0;
  ThreadState() {
    mctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(mctx, kMatchLimit);
    pcre2_set_depth_limit(mctx, kDepthLimit);
    pcre2_set_heap_limit(mctx, kHeapLimitKiB);
    jit = pcre2_jit_stack_create(64 * 1024, kJitStackMax, nullptr);
    // With no callback, PCRE2 takes the last argument as the stack itself. If none could be
    // created, JIT code runs on its small default stack.
    if (jit) pcre2_jit_stack_assign(mctx, nullptr, jit);
  }
  ~ThreadState() {
    if (md) pcre2_match_data_free(md);
    if (jit) pcre2_jit_stack_free(jit);
    pcre2_match_context_free(mctx);
  }
  pcre2_match_data* data(uint32_t n) {
    // PCRE2 accepts match data larger than the pattern needs, so it is replaced only by a larger
    // block and ends up sized for the pattern with the most groups.
    if (n > pairs) {
      if (md) pcre2_match_data_free(md);
      md = pcre2_match_data_create(n, nullptr);
      if (!md) throw std::bad_alloc();
      pairs = n;
    }
    return md;
  }
};

ThreadState& tls() {
  thread_local ThreadState st;
  return st;
}

bool jit_available() {
  static const bool avail = [] {
    uint32_t v = 0;
    pcre2_config(PCRE2_CONFIG_JIT, &v);
    return v != 0;
  }();
  return avail;
}

std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  pcre2_get_error_message(code, buf, sizeof buf);
  return reinterpret_cast<char*>(buf);
}

}  // namespace

// Owns the compiled code. The plain search form is compiled in the constructor so that a bad
// pattern fails there, and the two anchored forms on first use.
struct Regex::Impl {
  std::string pattern;
  std::string translated;
  uint32_t options = 0;
  std::vector<std::string> names;
  size_t groups = 0;
  // 0: search, 1: anchored at the start, 2: anchored at both ends. Variants
  // are compiled once on first use so the JIT serves match() and fullmatch().
  pcre2_code* code[3] = {nullptr, nullptr, nullptr};
  // Lets several threads share one regex: the first caller of a variant compiles it and the others
  // wait.
  std::once_flag once[3];

  ~Impl() {
    for (auto* c : code)
      if (c) pcre2_code_free(c);
  }

  pcre2_code* compile(uint32_t extra) const {
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    // Set explicitly because PCRE2's default newline is a build option; re treats only \n as a
    // line end for ".", "^" and "$".
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                  options | extra, &err, &off, cc);
    // Freed before the result is examined, so the throw below leaves nothing behind.
    pcre2_compile_context_free(cc);
    if (!c) {
      std::string m = pcre_message(err);
      if (err == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH) m = "look-behind requires fixed-width pattern";
      throw PatternError(m);
    }
    if (jit_available()) pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure
    return c;
  }

  pcre2_code* get(int variant) {
    if (variant != 0) {
      // If compile throws, the flag stays unset and the next call tries again.
      std::call_once(once[variant], [&] {
        // End anchoring is part of the match, not a test afterwards: a|ab against "ab" first finds
        // "a", fails at the end and goes on to "ab".
        code[variant] = compile(variant == 1 ? PCRE2_ANCHORED : PCRE2_ANCHORED | PCRE2_ENDANCHORED);
      });
    }
    return code[variant];
  }

  // Runs one match; fills m and returns true on success.
  bool exec(int variant, std::string_view subject, size_t pos, uint32_t opts, Match& m) {
    pcre2_code* c = get(variant);
    ThreadState& st = tls();
    pcre2_match_data* md = st.data(static_cast<uint32_t>(groups + 1));
    // A start beyond the end is treated as the end, where an empty match is still possible.
    if (pos > subject.size()) pos = subject.size();
    auto subj = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pcre2_match(c, subj, subject.size(), pos, opts, md, st.mctx);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      if (pcre2_jit_stack* big = pcre2_jit_stack_create(64 * 1024, kJitStackBig, nullptr)) {
        pcre2_jit_stack_assign(st.mctx, nullptr, big);
        rc = pcre2_match(c, subj, subject.size(), pos, opts, md, st.mctx);
        // The context has to point back at the thread's own stack before the large one is freed,
        // or the next match would use released memory.
        pcre2_jit_stack_assign(st.mctx, nullptr, st.jit);
        pcre2_jit_stack_free(big);
      }
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
      throw MatchLimitError("regular expression match limit exceeded: " + pattern);
    if (rc < 0) throw std::runtime_error("regular expression match failed: " + pcre_message(rc));
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    m.subject = subject;
    // Points into this object, so name lookups on a Match need the Regex to be still alive.
    m.names = &names;
    // The offsets are copied out because the match data belongs to the thread: another match,
    // perhaps one made from a callback, overwrites it.
    m.spans.resize(groups + 1);
    for (size_t g = 0; g <= groups; ++g) {
      // A group that took no part becomes {-1, -1}, which differs from an empty match at some
      // position.
      if (ov[2 * g] == PCRE2_UNSET) m.spans[g] = {-1, -1};
      else m.spans[g] = {long(ov[2 * g]), long(ov[2 * g + 1])};
    }
    return true;
  }

  // re's iteration: each next search starts where the last match ended and
  // may not produce an empty match there when the last one was empty.
  template <class F>
  void each(std::string_view subject, F&& f) {
    size_t pos = 0;
    bool must_advance = false;
    // One object is refilled for each step, so a callback that wants to keep a match has to copy
    // it, as findall does.
    Match m;
    // The end itself is included, so a last empty match can be found. With a* on "ba" the spans
    // are (0,0), then (1,2) because an empty match at 0 is barred, then (2,2); the next try finds
    // nothing and ends the loop.
    while (pos <= subject.size()) {
      if (!exec(0, subject, pos, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0, m)) break;
      if (!f(m)) break;
      must_advance = m.end() == m.start();
      pos = static_cast<size_t>(m.end());
    }
  }
};

// Both a group that took no part and one that matched empty text give an empty view; has() tells
// them apart.
std::string_view Match::group(size_t g) const {
  if (!has(g)) return {};
  return subject.substr(static_cast<size_t>(spans[g].first), static_cast<size_t>(spans[g].second - spans[g].first));
}

std::string_view Match::group(std::string_view name) const {
  if (!names) return {};
  for (size_t g = 1; g < names->size(); ++g)
    if ((*names)[g] == name) return group(g);
  return {};
}

bool Match::has(std::string_view name) const {
  if (!names) return false;
  for (size_t g = 1; g < names->size(); ++g)
    if ((*names)[g] == name) return has(g);
  return false;
}

Regex::Regex(std::string_view pattern, uint32_t flags) : impl_(std::make_unique<Impl>()) {
  impl_->pattern = std::string(pattern);
  Translator t(pattern, flags);
  impl_->translated = t.run();
  // Read only after run(), which adds the pattern's leading inline flags.
  uint32_t f = t.flags;
  // With the invalid-UTF option, bad bytes in a subject do not make the match fail with an error.
  // VERBOSE is not passed on, since the translation has already dropped spaces and comments.
  uint32_t opts = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
  if (!(f & ASCII)) opts |= PCRE2_UCP;
  if (f & IGNORECASE) opts |= PCRE2_CASELESS;
  if (f & MULTILINE) opts |= PCRE2_MULTILINE;
  if (f & DOTALL) opts |= PCRE2_DOTALL;
  impl_->options = opts;
  impl_->names = std::move(t.names);
  impl_->groups = static_cast<size_t>(t.groups);
  impl_->code[0] = impl_->compile(0);
  uint32_t cap = 0;
  pcre2_pattern_info(impl_->code[0], PCRE2_INFO_CAPTURECOUNT, &cap);
  // If PCRE2 counted other groups than the translator did, the names and \g{n} references would
  // point at the wrong ones.
  if (cap != impl_->groups) throw PatternError("internal error: group count mismatch");
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Regex::~Regex() = default;
// A moved-from Regex has no Impl and can only be assigned to or destroyed.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

const std::string& Regex::pattern() const { return impl_->pattern; }
size_t Regex::group_count() const { return impl_->groups; }
long Regex::group_index(std::string_view name) const {
  for (size_t g = 1; g < impl_->names.size(); ++g)
    if (impl_->names[g] == name) return long(g);
  return -1;
}

// pos is where the search starts, not where the subject starts: look-behind still sees the text
// before it, and \A matches only at offset 0.
std::optional<Match> Regex::search(std::string_view subject, size_t pos) const {
  Match m;
  if (impl_->exec(0, subject, pos, 0, m)) return m;
  return std::nullopt;
}

std::optional<Match> Regex::match(std::string_view subject, size_t pos) const {
  Match m;
  if (impl_->exec(1, subject, pos, 0, m)) return m;
  return std::nullopt;
}

std::optional<Match> Regex::fullmatch(std::string_view subject, size_t pos) const {
  Match m;
  if (impl_->exec(2, subject, pos, 0, m)) return m;
  return std::nullopt;
}

void Regex::finditer(std::string_view subject, const std::function<bool(const Match&)>& each) const {
  impl_->each(subject, [&](const Match& m) { return each(m); });
}

std::vector<Match> Regex::findall(std::string_view subject) const {
  std::vector<Match> out;
  impl_->each(subject, [&](const Match& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

namespace {

// A parsed replacement template: literal text and group references.
struct Template {
  struct Piece {
    std::string text;
    long group = -1;  // -1: literal
  };
  std::vector<Piece> pieces;

  // Adjoining text is merged into one piece, so expansion appends fewer parts.
  void lit(std::string_view s) {
    if (pieces.empty() || pieces.back().group >= 0) pieces.push_back({"", -1});
    pieces.back().text += s;
  }
};

// Template escapes differ from pattern escapes: \b is a backspace, and \g<0> stands for the whole
// match. Groups are checked against rx here, so expansion needs no checks of its own.
Template parse_template(std::string_view repl, const Regex& rx) {
  std::u32string t = decode_pattern(repl);
  Template out;
  size_t i = 0, n = t.size();
  size_t groups = rx.group_count();
  auto text = [&](size_t a, size_t b) {
    std::string s;
    for (size_t k = a; k < b && k < n; ++k) append_utf8_pass(s, t[k]);
    return s;
  };
  auto error = [&](const std::string& m, size_t pos) -> void {
    throw PatternError(m + " at position " + std::to_string(pos));
  };
  auto addgroup = [&](long g, size_t pos) {
    if (g < 0 || size_t(g) > groups) error("invalid group reference " + std::to_string(g), pos);
    out.pieces.push_back({"", g});
  };
  while (i < n) {
    char32_t c = t[i];
    if (c != '\\') {
      size_t s = i;
      while (i < n && t[i] != '\\') ++i;
      out.lit(text(s, i));
      continue;
    }
    size_t start = i++;
    if (i >= n) error("bad escape (end of pattern)", start);
    c = t[i++];
    if (c == 'g') {
      if (i >= n || t[i] != '<') error("missing <", i);
      size_t ns = ++i;
      while (i < n && t[i] != '>') ++i;
      if (i == ns) error("missing group name", ns);
      if (i >= n) error("missing >, unterminated name", ns);
      std::string name = text(ns, i);
      ++i;
      bool digits = !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      if (digits) {
        // Nine digits always fit in a long; longer numbers are refused without being converted.
        long g = name.size() > 9 ? -1 : std::stol(name);
        if (g < 0) error("invalid group reference " + name, ns);
        addgroup(g, ns);
      } else if (Translator::is_identifier(name)) {
        long g = rx.group_index(name);
        if (g < 0) throw PatternError("unknown group name '" + name + "'");
        addgroup(g, ns);
      } else {
        error("bad character in group name '" + name + "'", ns);
      }
    } else if (c == '0') {
      char32_t v = 0;
      for (int k = 0; k < 2 && i < n && is_oct(t[i]); ++k) v = v * 8 + (t[i++] - '0');
      std::string s;
      append_utf8_pass(s, v & 0xFF);
      out.lit(s);
    } else if (is_ascii_digit(c)) {
      if (i < n && is_ascii_digit(t[i])) {
        char32_t c2 = t[i++];
        if (is_oct(c) && is_oct(c2) && i < n && is_oct(t[i])) {
          char32_t v = (c - '0') * 64 + (c2 - '0') * 8 + (t[i++] - '0');
          if (v > 0377) error("octal escape value " + text(start, i) + " outside of range 0-0o377", start);
          std::string s;
          append_utf8_pass(s, v);
          out.lit(s);
          continue;
        }
        // Two digits are always taken together, so with one group \10 is an error; group 1
        // followed by a zero is written \g<1>0.
        addgroup((c - '0') * 10 + (c2 - '0'), start + 1);
      } else {
        addgroup(c - '0', start + 1);
      }
    } else {
      char32_t v;
      switch (c) {
        case 'a': v = 7; break;
        case 'b': v = 8; break;
        case 'f': v = 12; break;
        case 'n': v = 10; break;
        case 'r': v = 13; break;
        case 't': v = 9; break;
        case 'v': v = 11; break;
        case '\\': v = '\\'; break;
        default:
          if (c < 0x80 && is_ascii_letter(c)) error("bad escape " + text(start, i), start);
          // An escaped character that is not a letter keeps its backslash, so "\." inserts both
          // characters, whereas in a pattern it would stand for the dot alone.
          out.lit(text(start, i));
          continue;
      }
      // The values above are all ASCII, so a single byte is valid UTF-8.
      std::string s(1, static_cast<char>(v));
      out.lit(s);
    }
  }
  return out;
}

}  // namespace

std::string Regex::sub(std::string_view repl, std::string_view subject, size_t count) const {
  // Parsed once, before the search, so a faulty template throws even when nothing matches.
  Template t = parse_template(repl, *this);
  return sub(
      [&](const Match& m) {
        std::string r;
        for (const auto& p : t.pieces) {
          if (p.group < 0) r += p.text;
          else r += m.group(static_cast<size_t>(p.group));
        }
        return r;
      },
      subject, count);
}

std::string Regex::sub(const std::function<std::string(const Match&)>& repl, std::string_view subject,
                       size_t count) const {
  std::string out;
  size_t last = 0, n = 0;
  impl_->each(subject, [&](const Match& m) {
    // Copies the text between the previous match and this one. Replacing x* by "-" in "abxd" gives
    // "-a-b--d-", with both the match on "x" and the empty one right after it replaced.
    out.append(subject.substr(last, static_cast<size_t>(m.start()) - last));
    out += repl(m);
    last = static_cast<size_t>(m.end());
    // A count of 0 means no limit: n is then not even advanced. Otherwise the walk stops right
    // after the last permitted replacement.
    return !(count && ++n >= count);
  });
  out.append(subject.substr(last));
  return out;
}

std::vector<std::string> Regex::split(std::string_view subject, size_t maxsplit) const {
  std::vector<std::string> out;
  size_t last = 0, n = 0;
  impl_->each(subject, [&](const Match& m) {
    if (maxsplit && n >= maxsplit) return false;
    out.emplace_back(subject.substr(last, static_cast<size_t>(m.start()) - last));
    // Group texts go between the pieces, so splitting "a,b" on (,) gives "a", "," and "b".
    for (size_t g = 1; g < m.spans.size(); ++g) out.emplace_back(m.group(g));
    last = static_cast<size_t>(m.end());
    ++n;
    return !(maxsplit && n >= maxsplit);
  });
  // The remainder is added even when empty, so a subject without a match, or an empty one, still
  // yields one piece.
  out.emplace_back(subject.substr(last));
  return out;
}

std::string escape(std::string_view s) {
  // Spaces and "#" are included so that the result also stays literal in verbose mode. The special
  // characters are all ASCII, so going byte by byte does not split a multi-byte UTF-8 character.
  static const std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace sorvo::re
