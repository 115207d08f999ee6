/*
 * Escapes text for HTML and decodes character references the way Python's html module does, using
 * that module's own tables. load_html_entities copies the tables once, under the GIL, and
 * publishes them through an atomic pointer; after that html_unescape needs no Python. Before the
 * load, numeric references still decode but named ones stay as written.
 */
#include "colloquy/support/html_text.h"

#include <Python.h>

#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "common/pyconv.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::colloquy {

namespace {

// The host's tables: HTML5 names (with and without ";"), the numeric
// references the standard maps elsewhere, and those that decode to nothing.
struct Entities {
  std::unordered_map<std::string, std::string> named;
  std::unordered_map<uint32_t, std::string> invalid_charrefs;
  std::unordered_set<uint32_t> invalid_codepoints;
};

// Set once and never freed, so a reader may keep the pointer without a lock.
std::atomic<const Entities*> g_entities{nullptr};

const re::Regex& charref_re() {
  static const re::Regex rx("&(#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[^\\t\\n\\f <&#;]{1,32};?)");
  return rx;
}

// int(digits, base) clamped above the largest code point (only "> 0x10FFFF" matters).
uint32_t parse_ref_number(std::string_view digits, int base) {
  uint64_t n = 0;
  for (char c : digits) {
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    n = n * base + d;
    // Stopping here also keeps n from overflowing, however many digits follow.
    if (n > 0x110000) return 0x110000;
  }
  return static_cast<uint32_t>(n);
}

std::string replace_charref(std::string_view s, const Entities* e) {
  if (s[0] == '#') {
    bool hex = s[1] == 'x' || s[1] == 'X';
    std::string_view digits = text::rstrip_chars(s.substr(hex ? 2 : 1), ";");
    uint32_t num = parse_ref_number(digits, hex ? 16 : 10);
    if (e) {
      // Looked up before the range checks, so a number the table maps elsewhere gets that
      // replacement.
      auto it = e->invalid_charrefs.find(num);
      if (it != e->invalid_charrefs.end()) return it->second;
    }
    // Surrogates and numbers past the last code point have no valid UTF-8 form and become U+FFFD.
    if ((num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) return "\xEF\xBF\xBD";
    if (e && e->invalid_codepoints.count(num)) return "";
    std::string out;
    text::append_utf8(out, num);
    return out;
  }
  if (e) {
    auto it = e->named.find(std::string(s));
    if (it != e->named.end()) return it->second;
    // The longest known name that starts the reference; names are ASCII, so
    // only prefixes within the leading ASCII run can match.
    size_t ascii = 0;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    size_t cps = text::cp_count(s);
    // For "notit;" the whole name is unknown, then "notit" and "noti" fail and "not" matches,
    // giving the not sign followed by "it;". Prefixes of one character are not tried.
    for (size_t x = std::min(cps - 1, ascii); x > 1; --x) {
      auto p = e->named.find(std::string(s.substr(0, x)));
      if (p != e->named.end()) return p->second + std::string(s.substr(x));
    }
  }
  return "&" + std::string(s);
}

}  // namespace

// Looks at each input character once, so the ampersands it writes are not escaped again.
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string html_unescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  // Pairs with the release store in load_html_entities: whoever sees the pointer also sees filled
  // tables.
  const Entities* e = g_entities.load(std::memory_order_acquire);
  return charref_re().sub([e](const re::Match& m) { return replace_charref(m.group(1), e); }, s);
}

void load_html_entities() {
  if (g_entities.load()) return;
  auto* e = new Entities();
  py::Ref ents(PyImport_ImportModule("html.entities"));
  py::Ref html(PyImport_ImportModule("html"));
  if (!ents || !html) throw PythonError();
  py::Ref html5(PyObject_GetAttrString(ents.get(), "html5"));
  if (!html5) throw PythonError();
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(html5.get(), &pos, &k, &v)) e->named.emplace(py::str_utf8(k), py::str_utf8(v));
  // Private tables of the host's html module; absent ones mean none.
  py::Ref refs(PyObject_GetAttrString(html.get(), "_invalid_charrefs"));
  if (refs && PyDict_Check(refs.get())) {
    pos = 0;
    while (PyDict_Next(refs.get(), &pos, &k, &v))
      e->invalid_charrefs.emplace(static_cast<uint32_t>(PyLong_AsUnsignedLong(k)), py::str_utf8(v));
  }
  // Clears the error a missing attribute leaves, which would otherwise surface in a later Python
  // call.
  PyErr_Clear();
  py::Ref cps(PyObject_GetAttrString(html.get(), "_invalid_codepoints"));
  if (cps) {
    py::Ref it(PyObject_GetIter(cps.get()));
    while (it) {
      py::Ref item(PyIter_Next(it.get()));
      if (!item) break;
      e->invalid_codepoints.insert(static_cast<uint32_t>(PyLong_AsUnsignedLong(item.get())));
    }
  }
  PyErr_Clear();
  // Stored last, so no reader meets a half-filled table.
  g_entities.store(e, std::memory_order_release);
}

}  // namespace sorvo::colloquy
