// Binds the linter pieces, the semantic delta check and the commit-time check.
#include <Python.h>

#include "common/nb_support.h"
#include <nanobind/stl/string.h>

#include "editor/commit_check.h"
#include "editor/host_args.h"
#include "editor/semantic_check.h"

namespace nb = nanobind;
namespace ed = sorvo::editor;

namespace {

// Matched against the class name of each linter message, and also published to Python as
// _PYFLAKES_ERROR_TYPES, so both uses share this one list.
constexpr const char* kErrorTypes[] = {
    "UndefinedName",        "UndefinedLocal",      "UndefinedExport",  "DuplicateArgument",
    "ReturnOutsideFunction", "YieldOutsideFunction", "ContinueOutsideLoop", "BreakOutsideLoop",
    "TwoStarredExpressions", "IfTuple",             "ForwardAnnotationSyntaxError",
};

// The reporter handed to the linter, fresh for every run.
struct Collector {
  nb::object results;
  // Keeps a message only if its class name is in kErrorTypes, and appends it to results as a
  // (text, line number) tuple. The name must match exactly, so a subclass with another name is
  // dropped.
  void flake(nb::handle message) {
    nb::str cls = nb::borrow<nb::str>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(message.ptr()))).attr("__name__"));
    bool counted = false;
    for (const char* t : kErrorTypes) counted = counted || PyUnicode_CompareWithASCIIString(cls.ptr(), t) == 0;
    if (!counted) return;
    nb::object tmpl = message.attr("message");
    // The same as Python's template % args: "undefined name %r" with ('x',) gives "undefined name
    // 'x'". If the formatting fails, the error is cleared and the bare template is kept, so the
    // finding is not lost.
    PyObject* text = PyNumber_Remainder(tmpl.ptr(), message.attr("message_args").ptr());
    nb::object formatted = text ? nb::steal(text) : (PyErr_Clear(), tmpl);
    results.attr("append")(nb::make_tuple(formatted, message.attr("lineno")));
  }
};

void bind(nb::module_& m) {
  nb::list types;
  for (const char* t : kErrorTypes) types.append(nb::str(t));
  // PyFrozenSet_New copies the items out of the list and returns null on failure, which
  // steal_or_throw turns into an exception.
  m.attr("_PYFLAKES_ERROR_TYPES") = sorvo::nbs::steal_or_throw(PyFrozenSet_New(types.ptr()));

  // nanobind has already allocated the storage, so __init__ constructs the Collector in place. It
  // holds a reference to the caller's list, which is how the caller sees what flake appends. The
  // two other reporter methods do nothing, so a file that the linter cannot parse adds no entry
  // through them.
  nb::class_<Collector>(m, "_Collector")
      .def("__init__", [](Collector* c, nb::object results) { new (c) Collector{std::move(results)}; },
           nb::arg("results"))
      .def_prop_ro("results", [](const Collector& c) { return c.results; })
      .def("unexpectedError", [](Collector&, nb::handle, nb::handle) {}, nb::arg("filename"), nb::arg("msg"))
      .def("syntaxError", [](Collector&, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) {},
           nb::arg("filename"), nb::arg("msg"), nb::arg("lineno"), nb::arg("offset"), nb::arg("text"))
      .def("flake", &Collector::flake, nb::arg("message"));

  m.def(
      "_pyflakes_errors",
      [](nb::handle abs_path) {
        std::string p = ed::host::path(abs_path);
        return ed::host::checker_errors(ed::host::call([&] { return ed::pyflakes_errors(p); }));
      },
      nb::arg("abs_path"));

  m.def(
      "_semantic_errfn",
      [](nb::handle abs_path, nb::handle lang) -> nb::object {
        std::string p = ed::host::path(abs_path);
        // A language that is not a str gets None, the same answer as a language without a checker.
        if (!PyUnicode_Check(lang.ptr())) return nb::none();
        std::string key = nb::cast<std::string>(lang);
        auto checker = ed::host::call([&] { return ed::semantic_errfn(p, key); });
        if (!checker) return nb::none();
        nb::str label(checker->label.c_str());
        // A checker without a row stands for pyflakes. The function is looked up on the editor
        // module at each call, so a replaced _pyflakes_errors attribute takes effect here.
        if (!checker->row) return nb::make_tuple(label, nb::module_::import_("editor").attr("_pyflakes_errors"));
        // The returned function outlives this call, so the lambda captures its own copy of the
        // checker; a reference to the local would dangle.
        nb::object fn = nb::cpp_function(
            [c = *checker](nb::handle path) {
              std::string file = ed::host::path(path);
              return ed::host::checker_errors(ed::host::call([&] { return ed::run_checker(c, file); }));
            },
            nb::arg("path"));
        return nb::make_tuple(label, fn);
      },
      nb::arg("abs_path"), nb::arg("lang"));

  m.def(
      "_semantic_delta_check",
      [](nb::handle abs_path, nb::handle lang, nb::handle before_text) -> nb::object {
        // Without an earlier text there is nothing to compare with, so this returns before
        // abs_path is even converted.
        if (before_text.is_none()) return nb::none();
        std::string p = ed::host::path(abs_path);
        if (!PyUnicode_Check(lang.ptr())) return nb::none();
        // A text that cannot be encoded has no copy to compare with.
        std::optional<std::string> before = ed::host::utf8(before_text, "before_text");
        if (!before) return nb::none();
        std::string key = nb::cast<std::string>(lang);
        auto verdict = ed::host::call([&] { return ed::semantic_delta_check(p, key, &*before); });
        // An empty verdict becomes None. The string is built from pointer and length, so it does
        // not depend on a terminating NUL.
        return verdict ? nb::object(nb::str(verdict->data(), verdict->size())) : nb::none();
      },
      nb::arg("abs_path"), nb::arg("lang"), nb::arg("before_text").none());

  m.def(
      "commit_time_check",
      [](nb::handle touched) {
        // Plain C++ data gathered from the mapping first, so that commit_time_check works on paths
        // and texts and needs no Python objects.
        ed::Touched files;
        // PyMapping_Items accepts any mapping and returns a new list, so the loop is not disturbed
        // if the mapping changes. For a dict the order is insertion order, on which the
        // first-touch order of the result rests.
        nb::object items = sorvo::nbs::steal_or_throw(PyMapping_Items(touched.ptr()));
        for (nb::handle kv : items) {
          // Three cases follow: a None value is passed on as nullopt, a text that can be encoded
          // is passed on as its bytes, and one that cannot be encoded drops the file from the
          // check.
          std::optional<std::string> text;
          nb::handle value = kv[1];
          if (!value.is_none()) {
            text = ed::host::utf8(value, "first-touch text");
            if (!text) continue;  // no copy to compare with
          }
          files.emplace_back(ed::host::path(kv[0]), std::move(text));
        }
        nb::list out;
        for (const std::string& line : ed::host::call([&] { return ed::commit_time_check(files); }))
          out.append(ed::host::fs_str(line));
        return out;
      },
      nb::arg("touched"),
      "One line \"<file name>: <verdict>\" per file written during the question whose edits added an\n"
      "analyzer error, in first-touch order.");
}

}  // namespace

SORVO_BINDER("editor", 210, bind);
