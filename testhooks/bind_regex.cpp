// Test hooks for the regex layer. Offsets come back as code-point indices and
// groups as strings, so results compare directly with Python's re.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <thread>

#include "common/nb_support.h"
#include "common/regex.h"

namespace nb = nanobind;
using sorvo::re::Match;
using sorvo::re::Regex;

namespace {

using Spans = std::vector<std::pair<long, long>>;

// Code-point index of every byte offset of a UTF-8 string.
std::vector<long> cp_index(std::string_view s) {
  // The extra slot maps the offset just past the last byte, which is where a match that reaches
  // the end of the subject stops.
  std::vector<long> idx(s.size() + 1);
  long cp = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    idx[i] = cp;
    // Continuation bytes (10xxxxxx) do not advance the count. For "aé", bytes 61 C3 A9, the table
    // is 0, 1, 2, 2: the lead byte C3 holds index 1, and the byte inside the character already
    // holds the index of the next one.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++cp;
  }
  idx[s.size()] = cp;
  return idx;
}

// A negative offset marks a group that took no part in the match; it stays -1, as in Python's
// span(), and must not be used as an index. The table must come from the same subject as the
// match.
Spans spans_cp(const Match& m, const std::vector<long>& idx) {
  Spans out;
  for (auto [a, b] : m.spans) out.emplace_back(a < 0 ? -1 : idx[a], b < 0 ? -1 : idx[b]);
  return out;
}

// Turns a code-point index into a byte offset by stepping over one lead byte and its continuation
// bytes per count. In "aé" index 1 gives byte 1 and index 2 gives byte 3. An index past the end
// stops at s.size(), and zero or a negative one gives 0.
size_t byte_pos(std::string_view s, long cp) {
  size_t i = 0;
  for (long k = 0; k < cp && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// Creates Python objects, so the caller must hold the GIL.
nb::object group_value(const Match& m, size_t g) {
  if (!m.has(g)) return nb::none();
  return sorvo::nbs::steal_or_throw(sorvo::py::to_python_str(m.group(g)));
}

template <class F>
std::optional<Spans> one(const std::string& pat, uint32_t flags, const std::string& subject, long pos, F f) {
  // Compiling, matching and index conversion touch only C++ data, so the GIL can stay released
  // throughout. The return type is spelled out because the two returns, nullopt and Spans, would
  // not deduce to one type.
  return sorvo::py::without_gil([&]() -> std::optional<Spans> {
    Regex rx(pat, flags);
    auto m = f(rx, subject, byte_pos(subject, pos));
    if (!m) return std::nullopt;
    return spans_cp(*m, cp_index(subject));
  });
}

void bind(nb::module_& m) {
  m.def("re_search", [](const std::string& p, uint32_t f, const std::string& s, long pos) {
    return one(p, f, s, pos, [](const Regex& rx, std::string_view s, size_t b) { return rx.search(s, b); });
  }, nb::arg("pattern"), nb::arg("flags"), nb::arg("subject"), nb::arg("pos") = 0);
  m.def("re_match", [](const std::string& p, uint32_t f, const std::string& s, long pos) {
    return one(p, f, s, pos, [](const Regex& rx, std::string_view s, size_t b) { return rx.match(s, b); });
  }, nb::arg("pattern"), nb::arg("flags"), nb::arg("subject"), nb::arg("pos") = 0);
  m.def("re_fullmatch", [](const std::string& p, uint32_t f, const std::string& s, long pos) {
    return one(p, f, s, pos, [](const Regex& rx, std::string_view s, size_t b) { return rx.fullmatch(s, b); });
  }, nb::arg("pattern"), nb::arg("flags"), nb::arg("subject"), nb::arg("pos") = 0);
  // [spans of each match] as re.finditer gives them.
  m.def("re_finditer", [](const std::string& p, uint32_t f, const std::string& s) {
    return sorvo::py::without_gil([&] {
      Regex rx(p, f);
      // Built once per subject; every match is then converted by table lookup instead of a new
      // scan.
      auto idx = cp_index(s);
      std::vector<Spans> out;
      rx.finditer(s, [&](const Match& mm) {
        out.push_back(spans_cp(mm, idx));
        return true;
      });
      return out;
    });
  });
  // re.findall's shape: strings without groups, group 1 with one, tuples with more.
  m.def("re_findall", [](const std::string& p, uint32_t f, const std::string& s) {
    // Filled without the GIL and read after it is back, since the Python strings below can be
    // created only while holding it.
    std::vector<Match> ms;
    size_t groups;
    Regex rx = sorvo::py::without_gil([&] {
      Regex r(p, f);
      ms = r.findall(s);
      return r;
    });
    groups = rx.group_count();
    nb::list out;
    for (const auto& mm : ms) {
      if (groups == 0) {
        out.append(sorvo::nbs::steal_or_throw(sorvo::py::to_python_str(mm.group(0))));
      } else if (groups == 1) {
        out.append(sorvo::nbs::steal_or_throw(sorvo::py::to_python_str(mm.group(1))));
      } else {
        nb::list t;
        // Groups are read directly, without the has() test by which group_value turns an absent
        // group into None.
        for (size_t g = 1; g <= groups; ++g) t.append(sorvo::nbs::steal_or_throw(sorvo::py::to_python_str(mm.group(g))));
        out.append(nb::tuple(t));
      }
    }
    return out;
  });
  m.def("re_sub", [](const std::string& p, uint32_t f, const std::string& repl, const std::string& s, size_t count) {
    return sorvo::py::without_gil([&] { return Regex(p, f).sub(repl, s, count); });
  }, nb::arg("pattern"), nb::arg("flags"), nb::arg("repl"), nb::arg("subject"), nb::arg("count") = 0);
  // sub with a Python callable receiving the list of groups (None when absent).
  m.def("re_sub_fn", [](const std::string& p, uint32_t f, nb::callable fn, const std::string& s, size_t count) {
    // The GIL stays held for the whole substitution, because the callback builds Python lists and
    // calls a Python function for each replacement.
    Regex rx(p, f);
    return rx.sub(
        [&](const Match& mm) {
          nb::list gs;
          // Counting starts at 0, so the callable finds the whole match in item 0 and group 1 in
          // item 1.
          for (size_t g = 0; g < mm.spans.size(); ++g) gs.append(group_value(mm, g));
          // A result that is not a str makes the cast throw, and the exception leaves through
          // rx.sub.
          return nb::cast<std::string>(fn(gs));
        },
        s, count);
  });
  m.def("re_split", [](const std::string& p, uint32_t f, const std::string& s, size_t maxsplit) {
    return sorvo::py::without_gil([&] { return Regex(p, f).split(s, maxsplit); });
  }, nb::arg("pattern"), nb::arg("flags"), nb::arg("subject"), nb::arg("maxsplit") = 0);
  m.def("re_group_count", [](const std::string& p, uint32_t f) { return Regex(p, f).group_count(); });
  m.def("re_group_index", [](const std::string& p, uint32_t f, const std::string& name) {
    return Regex(p, f).group_index(name);
  });
  m.def("re_named_group", [](const std::string& p, uint32_t f, const std::string& s, const std::string& name) -> nb::object {
    Regex rx(p, f);
    auto mm = rx.search(s);
    // No match and a group that took no part both come back as None, so the caller cannot tell
    // them apart.
    if (!mm || !mm->has(std::string_view(name))) return nb::none();
    return sorvo::nbs::steal_or_throw(sorvo::py::to_python_str(mm->group(std::string_view(name))));
  });
  // Byte spans of whole matches in a subject given as bytes (may be invalid UTF-8).
  m.def("re_finditer_bytes", [](const std::string& p, uint32_t f, nb::bytes b) {
    // The explicit length keeps NUL bytes inside the data.
    std::string s(b.c_str(), b.size());
    std::vector<std::pair<long, long>> out;
    Regex(p, f).finditer(s, [&](const Match& mm) {
      out.emplace_back(mm.start(), mm.end());
      return true;
    });
    return out;
  });
  // One compiled regex used from several threads at once: per subject, the
  // byte spans of its matches (each thread runs every subject `rounds` times).
  m.def("re_parallel", [](const std::string& p, uint32_t f, const std::vector<std::string>& subjects, int threads,
                          int rounds) {
    Regex rx(p, f);
    // One slot per thread, all allocated before any thread starts: each thread writes only its own
    // slot, so no lock is needed and the outer vector never moves under them.
    std::vector<std::vector<std::vector<std::pair<long, long>>>> res(static_cast<size_t>(threads));
    sorvo::py::without_gil([&] {
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          auto& mine = res[static_cast<size_t>(t)];
          for (int r = 0; r < rounds; ++r) {
            // Each round starts afresh, so the result holds the last round's spans, not a sum over
            // the rounds.
            mine.clear();
            for (const auto& s : subjects) {
              mine.emplace_back();
              rx.finditer(s, [&](const Match& mm) {
                mine.back().emplace_back(mm.start(), mm.end());
                return true;
              });
            }
          }
        });
      // Joining must come before the pool goes out of scope, since destroying a joinable
      // std::thread ends the process.
      for (auto& th : pool) th.join();
    });
    return res;
  });
  // bytes of 0x110000: 1 where a single-character pattern matches that code
  // point (surrogates: always 0).
  m.def("re_char_mask", [](const std::string& p, uint32_t f) {
    std::string mask(0x110000, '\0');
    // The text of all code points and its lookup table are built on the first call, under the GIL,
    // and only read by later calls.
    static std::string all;
    static std::vector<char32_t> at;  // code point starting at each byte
    if (all.empty()) {
      for (char32_t c = 0; c < 0x110000; ++c) {
        // Surrogates have no valid UTF-8 form, so they are left out of the text and their mask
        // bytes keep the initial 0.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        size_t before = all.size();
        if (c < 0x80) {
          all += char(c);
        } else if (c < 0x800) {
          // U+00E9 gives C3 (0xC0 | 3) and A9 (0x80 | 0x29).
          all += char(0xC0 | (c >> 6));
          all += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
          all += char(0xE0 | (c >> 12));
          all += char(0x80 | ((c >> 6) & 0x3F));
          all += char(0x80 | (c & 0x3F));
        } else {
          all += char(0xF0 | (c >> 18));
          all += char(0x80 | ((c >> 12) & 0x3F));
          all += char(0x80 | ((c >> 6) & 0x3F));
          all += char(0x80 | (c & 0x3F));
        }
        // Continuation bytes get 0 and only the lead byte gets the code point: U+0080 starts at
        // byte 128, so at[128] is 0x80 and at[129] is 0.
        at.resize(all.size(), 0);
        at[before] = c;
      }
    }
    sorvo::py::without_gil([&] {
      Regex(p, f).finditer(all, [&](const Match& mm) {
        // An empty match covers no character, and one at the very end would index past the table.
        // Only the code point at the match's start is marked, hence the limit to single-character
        // patterns.
        if (mm.end() - mm.start() > 0) mask[at[static_cast<size_t>(mm.start())]] = 1;
        return true;
      });
    });
    return nb::bytes(mask.data(), mask.size());
  });
  m.def("re_escape", [](const std::string& s) { return sorvo::re::escape(s); });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 20, bind);
