// cartograph2: the syntax-layer functions whose arguments are plain texts.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "cartograph2/resolution/py_tables.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/extractors.h"

namespace nb = nanobind;
namespace c2 = sorvo::cartograph2;
namespace pt = sorvo::cartograph2::pytables;

namespace {

void bind_syntax(nb::module_& m) {
  m.def(
      "_extract_css_rules",
      [](nb::handle css_text, nb::handle base_line) {
        std::string text = pt::text_arg(css_text, "css_text");
        if (!PyLong_Check(base_line.ptr()) || PyBool_Check(base_line.ptr()))
          throw sorvo::TypeError("base_line must be an int, not " + pt::kind_of(base_line));
        int64_t base = nb::cast<int64_t>(base_line);
        return sorvo::nbs::to_py(sorvo::Value(sorvo::py::without_gil([&] { return c2::extract_css_rules(text, base); })));
      },
      nb::arg("css_text"), nb::arg("base_line"));
  m.def("_clean_doc_text", [](nb::handle text) { return c2::_clean_doc_text(pt::text_arg(text, "text")); },
        nb::arg("text"));
}

}  // namespace

SORVO_BINDER("cartograph2", 30, bind_syntax);
