// Test and benchmark hooks of file analysis: a bare parse, the baseline the
// analysis benchmark compares against.
#include <nanobind/stl/string.h>

#include <string>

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
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 60, bind_files_hooks);
