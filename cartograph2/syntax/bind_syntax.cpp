// cartograph2: the syntax-layer functions whose arguments are plain texts.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/extractors.h"
#include "common/nb_args.h"

namespace nb = nanobind;
namespace c2 = sorvo::cartograph2;
namespace nba = sorvo::nbs;

namespace {

// Registers two plain-text helpers on the Python module, each turning its handles into C++ values
// before calling the extractor.
void bind_syntax(nb::module_& m) {
  m.def(
      "_extract_css_rules",
      [](nb::handle css_text, nb::handle base_line) {
        std::string text = nba::text_arg(css_text, "css_text");
        int64_t base = sorvo::nbs::int_arg(base_line, "base_line");
        // The lambda runs without the GIL, so it touches only the C++ text and base; reading the
        // handles and building the Python result stay outside it.
        return sorvo::nbs::to_py(sorvo::Value(sorvo::py::without_gil([&] { return c2::extract_css_rules(text, base); })));
      },
      nb::arg("css_text"), nb::arg("base_line"));
  m.def("_clean_doc_text", [](nb::handle text) { return c2::_clean_doc_text(nba::text_arg(text, "text")); },
        nb::arg("text"));
}

}  // namespace

SORVO_BINDER("cartograph2", 30, bind_syntax);
