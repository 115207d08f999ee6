// Test and benchmark hooks of file analysis: a bare parse, the baseline the
// analysis benchmark compares against.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>

#include <string>

#include "cartograph2/files/cpp_header_probe.h"
#include "cartograph2/files/file_tables.h"
#include "common/grammar.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

void bind_files_hooks(nb::module_& m) {
  // Parses the bytes with the language's grammar and drops the tree; returns
  // the root's child count so the work cannot be skipped.
  m.def("files_bare_parse", [](const std::string& lang, nb::bytes src) {
    std::string source(src.c_str(), src.size());
    return sorvo::py::without_gil([&] {
      auto tree = sorvo::grammar::parse(lang, source);
      if (!tree) throw sorvo::ValueError("no grammar for " + lang);
      return ts_node_child_count(ts_tree_root_node(tree.get()));
    });
  });
  // The header promotion test both ways, for the host's pattern and re flags:
  // (fast path, plain search); None for the fast path when the pattern is
  // not the stock one.
  m.def("files_cpp_only", [](const std::string& pattern, long flags, const std::string& text) {
    sorvo::re::Regex re(pattern, sorvo::cartograph2::re_flags_from_host(flags));
    std::optional<bool> fast;
    if (sorvo::cartograph2::is_stock_cpp_only_pattern(pattern, flags)) fast = sorvo::cartograph2::cpp_only_search(re, text);
    return std::make_pair(fast, re.search(text).has_value());
  });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 60, bind_files_hooks);
