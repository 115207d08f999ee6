// Test hooks for the JSON writer and reader.
#include <nanobind/stl/string.h>

#include "common/json.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

// Runs the JSON writer and reader on values handed over from Python. Conversion to and from Value
// needs the GIL, so json_dumps and both loads hooks drop it only around the writer or reader
// itself, which then works on C++ data.
void bind(nb::module_& m) {
  m.def(
      "json_dumps",
      [](nb::handle v, bool ensure_ascii, int indent, bool compact, bool sort_keys) {
        sorvo::Value value = sorvo::nbs::from_py(v);
        // Filled by position, so the order must match the fields of DumpOptions.
        sorvo::json::DumpOptions opt{ensure_ascii, indent, compact, sort_keys};
        std::string out = sorvo::py::without_gil([&] { return sorvo::json::dumps(value, opt); });
        return sorvo::nbs::steal_or_throw(sorvo::py::to_python_str(out));
      },
      nb::arg("value").none(), nb::arg("ensure_ascii") = true, nb::arg("indent") = -1, nb::arg("compact") = false,
      nb::arg("sort_keys") = false);
  // Takes bytes so tests can feed invalid UTF-8 too.
  m.def("json_dumps_bytes_str", [](nb::bytes s, bool ensure_ascii) {
    // Taking the size keeps NUL bytes, and nothing is decoded on the way to the writer.
    sorvo::Value value{std::string(s.c_str(), s.size())};
    return sorvo::json::dumps(value, sorvo::json::DumpOptions{ensure_ascii, -1, false, false});
  });
  m.def("json_loads", [](const std::string& text) {
    sorvo::Value v = sorvo::py::without_gil([&] { return sorvo::json::loads(text); });
    return sorvo::nbs::to_py(v);
  });
  m.def("json_loads_bytes", [](nb::bytes text) {
    std::string t(text.c_str(), text.size());
    sorvo::Value v = sorvo::py::without_gil([&] { return sorvo::json::loads(t); });
    return sorvo::nbs::to_py(v);
  });
  m.def("json_float_repr", [](double d) { return sorvo::json::float_repr(d); });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 20, bind);
