// _bind_args and its named-argument patterns.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "colloquy/support/arg_binding.h"
#include "colloquy/support/py_helpers.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;

namespace {

struct BindIter {
  cq::ArgBinder binder;
};

void bind(nb::module_& m) {
  nb::module_ re = nb::module_::import_("re");
  nb::object dotall = re.attr("DOTALL");
  nb::object kw = re.attr("compile")(cq::kKwargPattern, dotall);
  nb::object kw_colon = re.attr("compile")(cq::kKwargColonPattern, dotall);
  m.attr("_KWARG_RE") = kw;
  m.attr("_KWARG_RE_COLON") = kw_colon;
  nb::dict res;
  res["="] = kw;
  res[":"] = kw_colon;
  m.attr("_KWARG_RES") = res;

  std::vector<std::pair<std::string, std::string>> table;
  nb::object seps = nb::module_::import_("dialects").attr("KWARG_SEPARATORS");
  for (auto [k, v] : nb::cast<nb::dict>(seps)) table.emplace_back(nb::cast<std::string>(k), nb::cast<std::string>(v));
  cq::set_kwarg_separators(std::move(table));

  nb::class_<BindIter>(m, "_BindArgsIterator")
      .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
      .def("__next__", [](BindIter& it) {
        auto pair = it.binder.next();
        if (!pair) throw nb::stop_iteration();
        return nb::make_tuple(nb::steal(cq::new_str(pair->first).release()), nb::steal(cq::new_str(pair->second).release()));
      });

  m.def(
      "_bind_args",
      [](const std::string& arg_text, std::vector<std::string> params, nb::handle language) {
        std::string lang;
        if (!language.is_none()) lang = nb::cast<std::string>(language);
        return BindIter{cq::ArgBinder(arg_text, std::move(params), lang)};
      },
      nb::arg("arg_text"), nb::arg("params"), nb::arg("language").none() = nb::none());
}

}  // namespace

SORVO_BINDER("colloquy", 120, bind);
