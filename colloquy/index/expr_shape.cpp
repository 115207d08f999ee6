// The shape of an expression text, the reaching definition of a name, and the
// text tests the walks share. Patterns are read as the host's re reads them.
#include <algorithm>

#include "colloquy/index/dataflow.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

// Sorts expression text into a few shape strings, picks the definition that reaches a line, and
// tests whether a name stands in a text as a whole word. All of it is textual: nothing is parsed,
// so a name inside a quoted string counts as well. The shape test leans on two anchored patterns,
// the word test on boundary, which decodes the characters on either side of a byte offset.
const char* const kPyNoise[47] = {
    "False", "None", "True", "abs", "and", "await", "bool", "cls", "dict", "elif", "else", "enumerate",
    "f", "filter", "float", "for", "format", "getattr", "hasattr", "if", "in", "int", "is", "isinstance",
    "lambda", "len", "list", "map", "max", "min", "not", "open", "or", "print", "range", "repr",
    "return", "self", "set", "setattr", "sorted", "str", "sum", "tuple", "type", "yield", "zip"};

bool noise_word(std::string_view w) {
  // The search needs kPyNoise in byte order, capitals before lower case; a word added out of place
  // makes lookups miss.
  return std::binary_search(std::begin(kPyNoise), std::end(kPyNoise), w,
                            [](auto a, auto b) { return std::string_view(a) < std::string_view(b); });
}

namespace {

const re::Regex& name_re() {
  static const re::Regex r("^[A-Za-z_]\\w*$");
  return r;
}
const re::Regex& call_re() {
  static const re::Regex r("^[A-Za-z_][\\w.]*\\(");
  return r;
}
bool is_name(std::string_view s) { return name_re().match(s).has_value(); }

// re's \b between the code points around byte offset i.
bool word_before(std::string_view s, size_t i) {
  if (i == 0) return false;
  // Steps back over UTF-8 continuation bytes to the lead byte: for "é" (C3 A9) and i = 2, j goes
  // from 1 to 0.
  size_t j = i - 1;
  while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
  size_t k = j;
  return text::is_word(text::next_cp(s, k));
}
bool word_at(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  return text::is_word(text::next_cp(s, i));
}
bool boundary(std::string_view s, size_t i) { return word_before(s, i) != word_at(s, i); }

}  // namespace

// The order of the tests decides: "None" would also pass as a name, and "a.b(c)" must be a call
// before the dot is looked at. "x[0].y" gives subscript, "a.b[0]" attribute, because "a.b" is no
// plain name.
const char* classify_expr(std::string_view expr) {
  std::string_view t = text::strip(expr);
  if (t.empty()) return "expr";
  for (const char* lit : {"True", "False", "None", "true", "false", "null", "nil"})
    if (t == lit) return "literal";
  if (is_name(t)) return "name";
  char c = t.front();
  if (c == '"' || c == '\'' || (c >= '0' && c <= '9') || c == '[' || c == '{' || c == '(' || c == '-')
    return "literal";
  if (call_re().match(t)) return "call";
  size_t br = t.find('[');
  if (br != std::string_view::npos && is_name(t.substr(0, br))) return "subscript";
  size_t dot = t.find('.');
  if (dot != std::string_view::npos && is_name(t.substr(0, dot)) && t.find('(') == std::string_view::npos)
    return "attribute";
  if (c == '@' && is_name(t.substr(1))) return "attribute";
  return "expr";
}

long nearest_def(const std::vector<DefEntry>& seq, long long line) {
  if (seq.empty()) return -1;
  long best = -1;
  for (size_t i = 0; i < seq.size(); ++i)
    if ((seq[i].has_line ? seq[i].line : 0) < line) best = static_cast<long>(i);
  return best >= 0 ? best : static_cast<long>(seq.size() - 1);
}

bool holds_word(std::string_view text, std::string_view name) {
  if (name.size() > text.size()) return false;
  // Advancing by one byte keeps later hits in reach: "x" in "max(x)" fails at 2, inside a word,
  // and succeeds at 4.
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // not a code point start
    if (boundary(text, at) && boundary(text, at + name.size())) return true;
  }
  return false;
}

// Empties innermost pairs in a single pass, so "f(g(x), y)" becomes "f(g(), y)": x is hidden from
// a later word test, y is not.
std::string blank_groups(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '(') {
      size_t j = s.find_first_of("()", i + 1);
      if (j != std::string_view::npos && s[j] == ')') {
        out += "()";
        i = j + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// "*args" gives "args" and "k = 1" gives "k"; without "=" the whole text is kept.
std::string param_name(std::string_view p) {
  std::string_view cut = text::strip(p.substr(0, p.find('=')));
  while (!cut.empty() && cut.front() == '*') cut.remove_prefix(1);
  return std::string(cut);
}

std::string_view module_path_of(std::string_view scope) { return scope.substr(0, scope.find("::")); }

}  // namespace sorvo::colloquy::index
