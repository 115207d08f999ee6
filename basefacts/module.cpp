/*
 * Exposes the base layer as the Python module basefacts. The map functions work on the caller's
 * Python objects and return new references that are stolen or turned into exceptions, while
 * build_skims first converts the tables to native values so that it can run without the GIL. Once
 * the functions are registered, build_nodes is replaced by a wrapped version, which is the one
 * parse reaches when it looks the name up on the module.
 */
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "basefacts/args_split.h"
#include "basefacts/classify.h"
#include "basefacts/cli.h"
#include "basefacts/enriched_map.h"
#include "basefacts/skims.h"
#include "common/nb_args.h"
#include "common/nb_support.h"
#include "tallthread/big_stack.h"

namespace nb = nanobind;
namespace bf = sorvo::basefacts;

namespace {

nb::tuple str_tuple(auto const& items) {
  nb::list l;
  // The length is passed explicitly because a string_view need not be null-terminated.
  for (auto s : items) l.append(nb::str(s.data(), s.size()));
  return nb::tuple(l);
}

nb::handle map_arg(nb::handle data) { return sorvo::nbs::mapping_arg(data, "data"); }

// A table of the map, converted for the native skim builder; absent stays absent.
std::optional<sorvo::Value> table(nb::handle data, const char* key) {
  map_arg(data);
  PyObject* v = PyMapping_GetItemString(data.ptr(), key);
  if (!v) {
    // Only a missing key counts as absent; other errors from the mapping are passed on to the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
    PyErr_Clear();
    return std::nullopt;
  }
  nb::object o = nb::steal(v);
  return sorvo::nbs::from_py(o);
}

}  // namespace

NB_MODULE(basefacts, m) {
  sorvo::nbs::register_translators();
  nb::module_::import_("tallthread");
  nb::module_ re = nb::module_::import_("re");

  m.attr("FUNCTION_KINDS") = str_tuple(bf::kFunctionKinds);
  m.attr("ENRICHMENT_FIELDS") = str_tuple(bf::kEnrichmentFields);
  // Matches a run of either slash, so "a//b\\c" splits into "a", "b" and "c".
  m.attr("PATH_SPLIT_RE") = re.attr("compile")("[\\\\/]+");
  m.attr("SKIM_MAX_STEPS") = bf::kSkimMaxSteps;

  m.def("UI_category_of", [](nb::handle t) { return sorvo::nbs::steal_or_throw(bf::ui_category_of_obj(t.ptr())); },
        nb::arg("type_name").none());
  m.def("graph_role_of", [](nb::handle item) {
    return sorvo::nbs::steal_or_throw(bf::graph_role_of(sorvo::nbs::mapping_arg(item, "item").ptr()));
  },
        nb::arg("item"));
  m.def("module_graph_role", [](nb::handle) { return nb::str("class"); }, nb::arg("f").none());
  // Accepts an iterable of strings: ["a", "b"] gives "dir::a/b", and an empty one gives "dir::".
  // Unlike the C++ function of the same name it takes no count.
  m.def("dir_node_id", [](nb::handle parts) {
    nb::object joined = sorvo::nbs::steal_or_throw(PyUnicode_Join(nb::str("/").ptr(), parts.ptr()));
    return sorvo::nbs::steal_or_throw(PyUnicode_Concat(nb::str("dir::").ptr(), joined.ptr()));
  }, nb::arg("dir_parts"));

  m.def("build_nodes", [](nb::handle data) { return sorvo::nbs::steal_or_throw(bf::build_nodes(map_arg(data).ptr())); },
        nb::arg("data"));
  m.def("parse", [](nb::handle data) { return sorvo::nbs::steal_or_throw(bf::parse(map_arg(data).ptr())); }, nb::arg("data"));
  m.def("load_call_edges", [](nb::handle data) { return sorvo::nbs::steal_or_throw(bf::load_call_edges(map_arg(data).ptr())); },
        nb::arg("data"));
  m.def("build_candidate_edges", [](nb::handle) { return nb::list(); }, nb::arg("data").none());

  m.def(
      "build_skims",
      [](nb::handle data, nb::handle candidate_edges, nb::handle max_steps_arg) {
        std::optional<long long> max_steps;
        // An explicit None lifts the cap, whereas leaving the argument out applies kSkimMaxSteps.
        if (!max_steps_arg.is_none()) max_steps = sorvo::nbs::int_arg(max_steps_arg, "max_steps");
        auto defs = table(data, "defs");
        auto flow = table(data, "flow");
        auto ext = table(data, "external_calls");
        auto edges = table(data, "edges");
        std::optional<sorvo::Value> cands;
        if (!candidate_edges.is_none()) cands = sorvo::nbs::from_py(candidate_edges);
        // Holds plain pointers into the optionals above, which must therefore stay in scope until
        // the skims are built. A null pointer marks an absent table.
        bf::SkimTables t{defs ? &*defs : nullptr, flow ? &*flow : nullptr, ext ? &*ext : nullptr,
                         edges ? &*edges : nullptr, cands ? &*cands : nullptr};
        // The builder touches only native values, so other Python threads can run meanwhile.
        // Converting the result back needs the GIL, so it happens after this call.
        sorvo::Object out = sorvo::py::without_gil([&] { return bf::build_skims(t, max_steps); });
        return sorvo::nbs::to_py(sorvo::Value(std::move(out)));
      },
      nb::arg("data"), nb::arg("candidate_edges").none() = nb::none(),
      nb::arg("max_steps").none() = bf::kSkimMaxSteps);

  m.def("_split_top_level_args",
        [](nb::handle text) { return bf::split_top_level_args(sorvo::nbs::text_arg(text, "text")); },
        nb::arg("text"));
  m.def("_main", [m]() { return sorvo::nbs::steal_or_throw(bf::main_entry(m.ptr())); });

  // Must come after the def of build_nodes, since it wraps the attribute that def created.
  if (!sorvo::big_stack::wrap_attr(m.ptr(), "build_nodes")) throw nb::python_error();
}
