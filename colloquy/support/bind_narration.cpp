// The write and shell narrations: Markdown bubbles handed to the session's
// narration recorder. They never change or fail the tool call.
#include <nanobind/stl/string.h>

#include "colloquy/support/narration.h"
#include "colloquy/support/py_helpers.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;
using cq::Ref;

namespace {

// Hands over a Python str. An exception from the recorder passes through here, so both callers
// invoke it inside quietly.
void record(nb::handle session, const std::string& text) {
  session.attr("_record_narration")(nb::steal(cq::new_str(text).release()));
}

// None becomes blank text, so a file that did not exist before diffs as all additions, and one
// with no text after as all deletions.
nb::object text_or_blank(nb::handle v) {
  if (v.is_none()) return nb::str("");
  if (PyUnicode_Check(v.ptr())) return nb::borrow(v);
  return nb::steal(PyObject_Str(v.ptr()));
}

void narrate_write_diff(nb::handle session, nb::handle path, nb::handle before, nb::handle after) {
  if (session.is_none()) return;
  cq::quietly([&] {
    std::string label = cq::file_label(cq::str_of(path.ptr()));
    // splitlines drops the line endings, which matches the empty lineterm and the "\n" join below:
    // each diff line gets exactly one separator. A change in line endings alone therefore shows no
    // difference.
    nb::object a = text_or_blank(before).attr("splitlines")();
    nb::object b = text_or_blank(after).attr("splitlines")();
    nb::object diff = nb::module_::import_("difflib")
                          .attr("unified_diff")(a, b, nb::arg("fromfile") = "a/" + label,
                                                nb::arg("tofile") = "b/" + label, nb::arg("lineterm") = "",
                                                nb::arg("n") = 3);
    // unified_diff returns a generator, so the comparison actually runs during this join. Equal
    // texts yield no lines, not even the file headers, and body is empty.
    nb::object body = nb::str("\n").attr("join")(diff);
    std::string bubble = cq::diff_bubble(cq::utf8_of(body.ptr()));
    if (!bubble.empty()) record(session, bubble);
  });
}

std::string field_text(PyObject* result, const char* key) { return cq::text_or_empty(cq::dict_item(result, key)); }

// Ignores a missing session and any result that is not a dict, then builds one console bubble from
// the command, both output streams and the timeout state.
void narrate_shell(nb::handle session, nb::handle command, nb::handle result) {
  if (session.is_none() || !PyDict_Check(result.ptr())) return;
  cq::quietly([&] {
    PyObject* r = result.ptr();
    for (const char* key : {"refused", "error"}) {
      PyObject* v = cq::dict_item(r, key);
      // A truthy value under either key leaves the whole lambda, so a refused or failed call gets
      // no bubble. A key present with None or "" does not count.
      if (v && cq::truthy(v)) return;
    }
    PyObject* timed_out = cq::dict_item(r, "timed_out");
    PyObject* limit = cq::dict_item(r, "timeout_s");
    // Only the True object itself marks a timeout; a value of 1 does not. Without timeout_s the
    // limit is passed as blank text.
    std::string bubble = cq::console_bubble(cq::str_of(command.ptr()), field_text(r, "stdout"), field_text(r, "stderr"),
                                            timed_out == Py_True, limit ? cq::str_of(limit) : "");
    record(session, bubble);
  });
}

// Anything but a str answers false instead of raising, so None can be passed straight in.
bool mutates_tree(nb::handle command) {
  if (!PyUnicode_Check(command.ptr())) return false;
  return cq::command_mutates_tree(cq::utf8_of(command.ptr()));
}

void bind(nb::module_& m) {
  nb::module_ re = nb::module_::import_("re");
  m.attr("_TREE_MUTATING_RE") = re.attr("compile")(cq::kTreeMutatingPattern, re.attr("IGNORECASE"));
  m.def("_narrate_write_diff", &narrate_write_diff, nb::arg("session").none(), nb::arg("path").none(),
        nb::arg("before_text").none(), nb::arg("after_text").none());
  m.def("_narrate_shell", &narrate_shell, nb::arg("session").none(), nb::arg("command").none(),
        nb::arg("result").none());
  m.def("_command_mutates_tree", &mutates_tree, nb::arg("command").none());
}

}  // namespace

SORVO_BINDER("colloquy", 180, bind);
