// Link defusing on the colloquy module.
#include "colloquy/support/defuse.h"
#include "colloquy/support/html_text.h"
#include "colloquy/support/py_helpers.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;

namespace {

void bind(nb::module_& m) {
  cq::load_html_entities();
  nb::module_ re = nb::module_::import_("re");
  const std::string& p = cq::anchor_pattern();
  m.attr("_ANCHOR_RE") = re.attr("compile")(nb::str(p.data(), p.size()), re.attr("S") | re.attr("I"));
  cq::anchor_re();

  m.def(
      "_defuse_anchors",
      [](nb::handle html) {
        if (!PyUnicode_Check(html.ptr()))
          throw nb::type_error(("expected string or bytes-like object, got '" +
                                std::string(Py_TYPE(html.ptr())->tp_name) + "'").c_str());
        // A lone surrogate reads as U+FFFD: left as it is, its bytes would hide
        // the anchor around it from the pattern and keep an unsafe link.
        std::string in = cq::utf8_of(html.ptr());
        std::string out = sorvo::py::without_gil([&] { return cq::defuse_anchors(in); });
        if (out == in) return nb::borrow<nb::object>(html);
        return sorvo::nbs::steal_or_throw(sorvo::py::to_python_str(out));
      },
      nb::arg("html").none());
}

}  // namespace

SORVO_BINDER("colloquy", 111, bind);
