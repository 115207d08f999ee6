// Binds the syntax check and its pieces; `syntax_check` runs on a big-stack thread.
#include <Python.h>


#include "common/depth_guard.h"
#include "common/nb_support.h"
#include <nanobind/stl/string.h>
#include "editor/error_walk.h"
#include "editor/host_args.h"
#include "editor/syntax_check.h"
#include "tallthread/big_stack.h"

namespace nb = nanobind;
namespace ed = sorvo::editor;

namespace {

// Turns the rows into two dicts that share the same keys in row order: key to count, and key to
// sample. The key argument converts the C++ key, so one function serves both plain string keys and
// the pairs of the web tally.
template <class Key, class KeyToPy>
nb::tuple tally_to_py(const ed::ErrorTally<Key>& t, KeyToPy key) {
  nb::dict counts, sample;
  for (const auto& r : t.rows) {
    nb::object k = key(r.key);
    counts[k] = r.count;
    sample[k] = r.sample;
  }
  return nb::make_tuple(counts, sample);
}

// Any object with type, is_missing, has_error and children.
struct HostTree {
  using Node = nb::object;
  // True for a node whose type is "ERROR" or whose is_missing is truthy. is_missing is read only
  // when the type does not match, and a type that is not a str simply does not match.
  bool is_error(const nb::object& n) const {
    nb::object type = n.attr("type");
    if (PyUnicode_Check(type.ptr()) && PyUnicode_CompareWithASCIIString(type.ptr(), "ERROR") == 0) return true;
    return truthy(n.attr("is_missing"));
  }
  bool has_error(const nb::object& n) const { return truthy(n.attr("has_error")); }
  static bool truthy(const nb::object& v) {
    // PyObject_IsTrue returns -1 when the object's own truth test raises, and that exception is
    // passed on.
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
  }
  template <class F>
  void each_child(const nb::object& n, F&& f) const {
    // The callback gets an owned reference, so it may keep the node. When it returns true, the
    // remaining children are skipped.
    for (nb::handle c : n.attr("children"))
      if (f(nb::borrow(c))) return;
  }
};

// Shared frame for the two walks over Python trees. It refreshes the limits before the body builds
// its DepthGuard, and turns a walk that went too deep into Python's RecursionError.
nb::object walk_call(const auto& body) {
  sorvo::refresh_host_limits();
  try {
    return body();
  } catch (const sorvo::RecursionLimitError& e) {
    // The error has to be set first, because nb::python_error takes over whatever Python error is
    // pending when it is constructed.
    PyErr_SetString(PyExc_RecursionError, e.what());
    throw nb::python_error();
  }
}

void bind(nb::module_& m) {
  nb::dict kind_lang, ext_lang;
  for (const auto& [k, l] : ed::web_kind_rows()) kind_lang[nb::str(k.data(), k.size())] = nb::str(l.data(), l.size());
  for (const auto& [e, l] : ed::web_ext_rows()) ext_lang[nb::str(e.data(), e.size())] = nb::str(l.data(), l.size());
  m.attr("_WEB_KIND_LANG") = kind_lang;
  m.attr("_WEB_EXT_LANG") = ext_lang;

  m.def(
      "syntax_check",
      [](nb::handle abs_path, nb::handle before_text) -> nb::object {
        std::string path = ed::host::path(abs_path);
        // Keeps three cases apart. With before_text None, the check gets a null pointer and
        // checkable stays true. A text that can be encoded is passed as it is. One that cannot be
        // encoded is passed as an empty string with checkable false, so the checker still learns
        // that an earlier text existed.
        std::optional<std::string> before;
        bool checkable = true;
        if (!before_text.is_none()) {
          before = ed::host::utf8(before_text, "before_text");
          if (!before) {
            checkable = false;
            before.emplace();
          }
        }
        std::optional<std::string> verdict;
        try {
          verdict = ed::check_syntax_host(path, before ? &*before : nullptr, checkable);
        } catch (const sorvo::PythonError&) {
          // Hands the pending Python error over to nanobind, so the caller sees the original
          // exception.
          throw nb::python_error();
        }
        if (!verdict) return nb::none();
        return nb::str(verdict->data(), verdict->size());
      },
      nb::arg("abs_path"), nb::arg("before_text").none() = nb::none(),
      "Judge the syntax of the file just written: \"ok\", one line naming the first new parse problem, or\n"
      "None when the file cannot be read or its suffix names no language.");

  m.def(
      "_native_language",
      [](nb::handle ext) -> nb::object {
        if (!PyUnicode_Check(ext.ptr())) return nb::none();
        std::optional<std::string> lang;
        try {
          lang = ed::native_language(nb::cast<std::string>(ext));
        } catch (const sorvo::PythonError&) {
          throw nb::python_error();
        }
        return lang ? nb::object(nb::str(lang->c_str())) : nb::none();
      },
      nb::arg("ext"));

  m.def(
      "_treesitter_error",
      [](nb::handle language, nb::handle text) -> nb::object {
        // A language that is not a str raises here, unlike ext in _native_language, which gives
        // None.
        std::string lang = nb::cast<std::string>(language);
        auto src = ed::host::utf8(text, "text");
        // None is returned both for a text that cannot be encoded and for one without an error, so
        // callers cannot tell these apart.
        if (!src) return nb::none();
        auto err = sorvo::py::without_gil([&] { return ed::treesitter_error(lang, *src); });
        if (!err) return nb::none();
        return nb::make_tuple(err->line, nb::str(err->what.c_str()));
      },
      nb::arg("language"), nb::arg("text"));

  m.def(
      "_treesitter_error_counts",
      [](nb::handle language, nb::handle text) {
        std::string lang = nb::cast<std::string>(language);
        auto src = ed::host::utf8(text, "text");
        // Stays empty when the text cannot be encoded, and the result is then a pair of empty
        // dicts.
        ed::ErrorTally<std::string> t;
        if (src) t = sorvo::py::without_gil([&] { return ed::treesitter_error_counts(lang, *src); });
        return tally_to_py(t, [](const std::string& k) { return nb::object(nb::str(k.c_str())); });
      },
      nb::arg("language"), nb::arg("text"));

  m.def(
      "_web_error_counts",
      [](nb::handle text) {
        auto src = ed::host::utf8(text, "text");
        ed::ErrorTally<ed::WebKey> t;
        if (src) t = sorvo::py::without_gil([&] { return ed::web_error_counts(*src); });
        // Each key becomes a tuple of two strings, which is hashable and so can index both dicts.
        return tally_to_py(t, [](const ed::WebKey& k) {
          return nb::object(nb::make_tuple(nb::str(k.first.c_str()), nb::str(k.second.c_str())));
        });
      },
      nb::arg("text"));

  m.def(
      "_first_error_node",
      [](nb::object node) {
        // The GIL stays held for the whole walk, because HostTree reads Python attributes at each
        // node. The result is the caller's own node object, or None when the walk finds nothing.
        return walk_call([&] {
          HostTree t;
          sorvo::DepthGuard g;
          auto found = ed::first_error_node(t, node, g);
          return found ? *found : nb::none();
        });
      },
      nb::arg("node"));

  m.def(
      "_all_error_nodes",
      [](nb::object node, nb::list out) {
        walk_call([&] {
          HostTree t;
          sorvo::DepthGuard g;
          // Nodes go straight into the caller's list as they are reported. The None returned below
          // only satisfies walk_call, and its result is dropped.
          ed::all_error_nodes(t, node, [&](const nb::object& n) { out.append(n); }, g);
          return nb::none();
        });
      },
      nb::arg("node"), nb::arg("out"));

  // Has to follow the definition of syntax_check, because it wraps the attribute already present
  // on the module.
  if (!sorvo::big_stack::wrap_attr(m.ptr(), "syntax_check")) throw nb::python_error();
}

}  // namespace

SORVO_BINDER("editor", 100, bind);
