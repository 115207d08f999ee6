// _bind_args and its named-argument patterns.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "colloquy/support/arg_binding.h"
#include "colloquy/support/py_helpers.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;

namespace {

// Converts a str to UTF-8 and rejects everything else, using what to name the offending argument
// in the message, as in "arg_text must be str, not bytes".
std::string text_of(nb::handle o, const char* what) {
  if (!PyUnicode_Check(o.ptr()))
    throw sorvo::TypeError(std::string(what) + " must be str, not " + Py_TYPE(o.ptr())->tp_name);
  return cq::utf8_of(o.ptr());
}

// Owns its binder by value, so each _bind_args call has independent state. Iterating consumes it:
// __iter__ returns the same object, and a second loop continues where the first stopped.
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
  // Maps each separator to the same compiled objects published above, so Python code can pick a
  // pattern by "=" or ":".
  nb::dict res;
  res["="] = kw;
  res[":"] = kw_colon;
  m.attr("_KWARG_RES") = res;

  std::vector<std::pair<std::string, std::string>> table;
  nb::object seps = nb::module_::import_("dialects").attr("KWARG_SEPARATORS");
  // The casts copy every key and value into C++ strings, so the table no longer depends on the
  // Python dict: a change made to KWARG_SEPARATORS after this module loads is not seen here. An
  // entry that is not text makes the load fail.
  for (auto [k, v] : nb::cast<nb::dict>(seps)) table.emplace_back(nb::cast<std::string>(k), nb::cast<std::string>(v));
  cq::set_kwarg_separators(std::move(table));

  nb::class_<BindIter>(m, "_BindArgsIterator")
      .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
      .def("__next__", [](BindIter& it) {
        auto pair = it.binder.next();
        // An empty optional is the binder's end marker and becomes StopIteration.
        if (!pair) throw nb::stop_iteration();
        return nb::make_tuple(nb::steal(cq::new_str(pair->first).release()), nb::steal(cq::new_str(pair->second).release()));
      });

  m.def(
      "_bind_args",
      [](nb::handle arg_text, nb::handle params, nb::handle language) {
        // Any text binds; a lone surrogate reads as U+FFFD rather than failing.
        std::vector<std::string> names;
        // Names, language and text are all checked here, before the iterator exists, so a wrong
        // type raises from the _bind_args call itself and not from the first step of the loop.
        for (nb::handle p : params) names.push_back(text_of(p, "a parameter name"));
        std::string lang;
        if (!language.is_none()) lang = text_of(language, "language");
        return BindIter{cq::ArgBinder(text_of(arg_text, "arg_text"), std::move(names), lang)};
      },
      nb::arg("arg_text"), nb::arg("params"), nb::arg("language").none() = nb::none());
}

}  // namespace

SORVO_BINDER("colloquy", 120, bind);
