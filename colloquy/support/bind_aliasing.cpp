// Tool-name aliasing on the colloquy module.
#include "colloquy/support/aliasing.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;

namespace {

nb::str str_of(std::string_view s) { return nb::str(s.data(), s.size()); }

void bind(nb::module_& m) {
  // The two dicts are inverses only while aliases are unique; if two tools shared one alias, the
  // later entry would win in back.
  nb::dict aliases, back;
  for (const auto& a : cq::kToolAliases) {
    aliases[str_of(a.name)] = str_of(a.alias);
    back[str_of(a.alias)] = str_of(a.name);
  }
  m.attr("TOOL_ALIASES") = aliases;
  m.attr("_TOOL_ALIAS_BACK") = back;
  m.attr("TOOL_ALIASES_ON") = cq::tool_aliases_on();
  m.attr("_TOOL_ALIAS_RE") = nb::module_::import_("re").attr("compile")(str_of(cq::tool_alias_pattern()));
  cq::tool_alias_re();

  // The none() annotation lets None reach the helper instead of being rejected during argument
  // conversion.
  m.def("_alias_text", [](nb::handle s) { return sorvo::nbs::steal_or_throw(cq::alias_text_py(s.ptr())); },
        nb::arg("s").none());
  m.def(
      "_canon_tool",
      [](nb::handle name) -> nb::object {
        if (PyUnicode_Check(name.ptr())) {
          std::string n = sorvo::py::str_utf8(name.ptr());
          std::string_view tool = cq::canon_tool(n);
          // Compares addresses, not text: a view that still starts at n's buffer means the name
          // was not mapped, and the caller gets its own object back. A view elsewhere is copied
          // into a new str. n must outlive tool for this test to hold.
          if (tool.data() != n.data()) return str_of(tool);
        }
        return nb::borrow(name);
      },
      nb::arg("name").none());
  m.def("_alias_schema", [](nb::handle obj) { return sorvo::nbs::steal_or_throw(cq::alias_schema_py(obj.ptr())); },
        nb::arg("obj").none());
}

}  // namespace

SORVO_BINDER("colloquy", 110, bind);
