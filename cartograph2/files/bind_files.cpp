// cartograph2: file analysis, the source-tree walk and import handling.
#include "cartograph2/files/analyze_file.h"
#include "cartograph2/files/py_files.h"
#include "common/nb_args.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace pf = sorvo::cartograph2::pyfiles;
namespace nba = sorvo::nbs;

namespace {

// Each binding below passes its raw PyObject* result through this helper, so ownership and failure
// are handled the same way for all of them.
nb::object out(PyObject* o) { return sorvo::nbs::steal_or_throw(o); }

// Both dedupe bindings pass this text to iterable_arg as the description of the argument they
// expect.
constexpr const char* kCalls = "a list of calls";

// The tables are loaded before the first def, so an exception from loading leaves this function
// with nothing registered.
void bind_files(nb::module_& m) {
  // The C++ copies of every table the analysis reads, once, at import.
  sorvo::cartograph2::ensure_analysis_tables_loaded();
  m.def(
      "analyze_file", [](nb::handle path, nb::handle base) {
        // The result of path_arg is dropped here: the call only checks base, and base itself is
        // handed on. None and falsy values such as an empty string skip the check and are passed
        // as they stand.
        if (!base.is_none() && PyObject_IsTrue(base.ptr()) > 0) nba::path_arg(base, "base");
        // The object path_arg returns is a temporary that lives until the end of the full
        // expression, so its raw pointer stays valid throughout the call.
        return out(pf::analyze_file(nba::path_arg(path, "path").ptr(), base.ptr()));
      },
      nb::arg("path"), nb::arg("base").none() = nb::none());
  m.def("load_ignore", [](nb::handle root) { return out(pf::load_ignore(nba::path_arg(root, "root").ptr())); }, nb::arg("root"));
  m.def(
      "iter_files", [](nb::handle target, nb::handle skip) {
        // An omitted skip_dirs arrives as Python's None object, not as a null pointer.
        return out(pf::iter_files(nba::path_arg(target, "target").ptr(), skip.ptr()));
      },
      nb::arg("target"), nb::arg("skip_dirs").none() = nb::none());

  m.def(
      "parse_import_targets",
      [](nb::handle source, nb::handle language) { return out(pf::parse_import_targets(source.ptr(), language.ptr())); },
      nb::arg("source"), nb::arg("language"));
  m.def("parse_python_import", [](nb::handle s) { return out(pf::parse_python_import(s.ptr())); }, nb::arg("source"));
  m.def("parse_js_import", [](nb::handle s) { return out(pf::parse_js_import(s.ptr())); }, nb::arg("source"));
  m.def("parse_rust_import", [](nb::handle s) { return out(pf::parse_rust_import(s.ptr())); }, nb::arg("source"));
  m.def("_parse_js_brace", [](nb::handle b) { return out(pf::parse_js_brace(b.ptr())); }, nb::arg("brace"));
  // Returns the module's own parser function, so callers can compare identity.
  PyObject* mod = m.ptr();
  m.def(
      "_import_bindings_parser",
      [mod](nb::handle language) -> nb::object {
        // Only the parser's name comes from pyfiles. The attribute is looked up on the module at
        // each call, so a replaced module attribute is what the caller receives. A language whose
        // name comes back as None yields None.
        nb::object name = out(pf::import_bindings_parser_name(language.ptr()));
        if (name.is_none()) return nb::none();
        return nb::borrow(mod).attr(name);
      },
      nb::arg("language").none());

  m.def(
      "resolve_imports",
      [](nb::handle results) {
        return out(pf::resolve_imports(nba::iterable_arg(results, "results", "a list of records").ptr()));
      },
        nb::arg("results"));
  // The four arguments go through unchecked, whereas resolve_imports first passes its list through
  // iterable_arg.
  m.def(
      "_resolve_imports_one",
      [](nb::handle r, nb::handle by_path, nb::handle by_stem, nb::handle by_dir) {
        return out(pf::resolve_imports_one(r.ptr(), by_path.ptr(), by_stem.ptr(), by_dir.ptr()));
      },
      nb::arg("r"), nb::arg("by_path"), nb::arg("by_stem"), nb::arg("by_dir"));

  m.def(
      "dedupe_calls_by_edge",
      [](nb::handle calls) { return out(pf::dedupe_calls_by_edge(nba::iterable_arg(calls, "calls", kCalls).ptr())); },
      nb::arg("calls"));
  m.def(
      "dedupe_consecutive_calls_by_caller",
      [](nb::handle calls) {
        return out(pf::dedupe_consecutive_calls_by_caller(nba::iterable_arg(calls, "calls", kCalls).ptr()));
      },
      nb::arg("calls"));
}

}  // namespace

SORVO_BINDER("cartograph2", 50, bind_files);
