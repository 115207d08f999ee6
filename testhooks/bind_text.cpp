// Test hooks for the Python-exact text layer. Text arguments may be str or
// bytes (bytes let tests feed malformed UTF-8); text results come back as str,
// malformed bytes in them surrogate-escaped so tests can see them.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/nb_support.h"
#include "common/text.h"

namespace nb = nanobind;
namespace text = sorvo::text;

namespace {

// Returns an owned copy, so callers may slice it with views without holding on to the Python
// object. Bytes pass through unchecked, malformed or not. Both branches copy by explicit length,
// which keeps embedded NULs: b"a\x00b" arrives as three bytes.
std::string arg_text(nb::handle h) {
  if (PyBytes_Check(h.ptr())) return std::string(PyBytes_AS_STRING(h.ptr()), PyBytes_GET_SIZE(h.ptr()));
  if (PyUnicode_Check(h.ptr())) {
    Py_ssize_t n;
    // Fails for a str holding lone surrogates, which have no UTF-8 form. A result in which
    // out_text escaped a bad byte therefore can't be fed back as str; tests must pass the bytes
    // instead.
    const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
    if (!p) throw nb::python_error();
    return std::string(p, n);
  }
  throw sorvo::TypeError("text hooks take str or bytes");
}

// The surrogateescape handler maps each undecodable byte to U+DC00 plus its value, so a stray 0xFF
// shows up as U+DCFF instead of raising.
nb::object out_text(std::string_view s) {
  return sorvo::nbs::steal_or_throw(PyUnicode_DecodeUTF8(s.data(), s.size(), "surrogateescape"));
}

// The parts are views into the caller's string, which must stay alive until this returns. Each one
// is copied into its own Python str, so the list no longer depends on that string.
nb::list out_list(const std::vector<std::string_view>& parts) {
  nb::list l;
  for (auto p : parts) l.append(out_text(p));
  return l;
}

// Resolves the name once to a plain function pointer, so the scan in text_class_members compares
// no strings per code point. An unknown name throws rather than returning null.
bool (*class_fn(const std::string& name))(char32_t) {
  if (name == "space") return text::is_space;
  if (name == "alnum") return text::is_alnum;
  if (name == "alpha") return text::is_alpha;
  if (name == "decimal") return text::is_decimal;
  if (name == "digit") return text::is_digit;
  if (name == "numeric") return text::is_numeric;
  if (name == "word") return text::is_word;
  if (name == "printable") return text::is_printable;
  if (name == "identifier_start") return text::is_identifier_start;
  if (name == "identifier_continue") return text::is_identifier_continue;
  if (name == "linebreak") return text::is_linebreak;
  throw sorvo::ValueError("unknown class " + name);
}

void bind(nb::module_& m) {
  m.def("text_decode", [](nb::bytes b) { return text::decode_utf8_replace(std::string_view(b.c_str(), b.size())); });
  m.def("text_is_valid", [](nb::bytes b) { return text::is_valid_utf8(std::string_view(b.c_str(), b.size())); });
  // Code points as next_cp reads them.
  m.def("text_cps", [](nb::handle h) {
    std::string s = arg_text(h);
    std::vector<uint32_t> out;
    // The loop has no increment of its own: next_cp moves i forward by reference, and must do so
    // even on malformed bytes or the loop would not end.
    for (size_t i = 0; i < s.size();) out.push_back(text::next_cp(s, i));
    return out;
  });
  m.def("text_to_from_u32", [](nb::handle h) { return out_text(text::from_u32(text::to_u32(arg_text(h)))); });
  // Takes integers rather than text, so tests can pass values arg_text would refuse in a str, such
  // as the lone surrogate 0xD800.
  m.def("text_from_u32", [](const std::vector<uint32_t>& cps) {
    std::u32string u(cps.begin(), cps.end());
    return out_text(text::from_u32(u));
  });
  m.def("text_cp_count", [](nb::handle h) { return text::cp_count(arg_text(h)); });
  m.def("text_cp_prefix", [](nb::handle h, size_t n) { return out_text(text::cp_prefix(arg_text(h), n)); });
  m.def("text_cp_slice", [](nb::handle h, size_t a, size_t b) { return out_text(text::cp_slice(arg_text(h), a, b)); });
  m.def("text_cp_to_byte", [](nb::handle h, size_t n) { return text::cp_to_byte(arg_text(h), n); });
  m.def("text_cut", [](nb::handle h, size_t n, nb::handle mark) {
    return out_text(text::cut(arg_text(h), n, arg_text(mark)));
  });

  // Every code point (surrogates left out) the named class holds.
  m.def("text_class_members", [](const std::string& name) {
    auto fn = class_fn(name);
    std::vector<uint32_t> out;
    // The bound is one past U+10FFFF, the last code point. The range test comes first, so the
    // predicate is not called for the 2048 surrogates, leaving 1,112,064 calls.
    for (char32_t c = 0; c < 0x110000; ++c)
      if ((c < 0xD800 || c > 0xDFFF) && fn(c)) out.push_back(c);
    return out;
  });
  // Whole-string predicates, with a different name set from class_fn: "identifier" is known only
  // here, while "alpha" works there but throws here.
  m.def("text_str_is", [](const std::string& name, nb::handle h) {
    std::string s = arg_text(h);
    if (name == "space") return text::str_isspace(s);
    if (name == "alnum") return text::str_isalnum(s);
    if (name == "digit") return text::str_isdigit(s);
    if (name == "identifier") return text::str_isidentifier(s);
    throw sorvo::ValueError("unknown predicate " + name);
  });

  m.def(
      "text_strip",
      [](nb::handle h, nb::handle chars) {
        std::string s = arg_text(h);
        // Only None selects the form without a character set; an empty chars string still goes to
        // strip_chars. The temporary made from chars lives until out_text has copied the result.
        return out_text(chars.is_none() ? text::strip(s) : text::strip_chars(s, arg_text(chars)));
      },
      nb::arg("s"), nb::arg("chars").none() = nb::none());
  m.def(
      "text_lstrip",
      [](nb::handle h, nb::handle chars) {
        std::string s = arg_text(h);
        return out_text(chars.is_none() ? text::lstrip(s) : text::lstrip_chars(s, arg_text(chars)));
      },
      nb::arg("s"), nb::arg("chars").none() = nb::none());
  m.def(
      "text_rstrip",
      [](nb::handle h, nb::handle chars) {
        std::string s = arg_text(h);
        return out_text(chars.is_none() ? text::rstrip(s) : text::rstrip_chars(s, arg_text(chars)));
      },
      nb::arg("s"), nb::arg("chars").none() = nb::none());

  m.def(
      "text_split",
      [](nb::handle h, nb::handle sep, long maxsplit) {
        std::string s = arg_text(h);
        // A missing or None separator takes the whitespace splitter, while an empty one is passed
        // on to text::split. The views returned point into s, hence the named local.
        if (sep.is_none()) return out_list(text::split_ws(s, maxsplit));
        return out_list(text::split(s, arg_text(sep), maxsplit));
      },
      nb::arg("s"), nb::arg("sep").none() = nb::none(), nb::arg("maxsplit") = -1);
  // Unlike text_split, the separator is required and there is no whitespace form, so None is
  // rejected.
  m.def(
      "text_rsplit",
      [](nb::handle h, nb::handle sep, long maxsplit) {
        std::string s = arg_text(h);
        return out_list(text::rsplit(s, arg_text(sep), maxsplit));
      },
      nb::arg("s"), nb::arg("sep"), nb::arg("maxsplit") = -1);
  m.def("text_collapse_ws", [](nb::handle h) { return out_text(text::collapse_ws(arg_text(h))); });
  // The temporary string outlives the views cut from it, because out_list finishes within the same
  // full expression. Storing the splitlines result in a variable first would leave them dangling.
  m.def(
      "text_splitlines", [](nb::handle h, bool keepends) { return out_list(text::splitlines(arg_text(h), keepends)); },
      nb::arg("s"), nb::arg("keepends") = false);

  m.def("text_lower", [](nb::handle h) { return out_text(text::lower(arg_text(h))); });
  m.def("text_upper", [](nb::handle h) { return out_text(text::upper(arg_text(h))); });
  m.def("text_repr", [](nb::handle h) { return out_text(text::repr(arg_text(h))); });
}

}  // namespace

// The module name must equal the one module.cpp passes to run_binders, which is where these hooks
// get attached.
SORVO_BINDER("_sorvo_testhooks", 10, bind);
