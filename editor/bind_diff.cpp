// editor: the session diff of the agent's own edits.
#include <optional>
#include <string>

#include "common/nb_support.h"
#include "editor/edit_text.h"
#include "editor/host_args.h"
#include "editor/py_args.h"

namespace nb = nanobind;
using namespace nb::literals;
namespace ed = sorvo::editor;
namespace pa = sorvo::editor::pyargs;

namespace {

using ed::host::own;
nb::object concat(nb::handle a, nb::handle b) { return own(PyUnicode_Concat(a.ptr(), b.ptr())); }

// The file's text now; "" when it cannot be read.
nb::str current_text(nb::handle path) {
  std::string bytes = sorvo::py::fs_bytes(path.ptr());
  // A C path ends at its first NUL, so such a name would open a different, shorter path.
  if (bytes.find('\0') != std::string::npos) throw sorvo::ValueError("embedded null byte");
  ed::TextRead r = sorvo::py::without_gil([&] { return ed::read_text(bytes); });
  if (r.err) return nb::str("");
  // Undecodable bytes raise instead of counting as "", which would show the whole file as deleted.
  if (r.bad_utf8) pa::raise_decode_error(r.raw);
  return nb::borrow<nb::str>(own(sorvo::py::to_python_str(r.text)));
}

// The unified diff comes from the host's difflib, so hunks are laid out
// exactly as its matcher finds them.
nb::object session_diff(nb::handle touched) {
  // Keys are copied to a list and sorted, so the diff's order follows the paths and not the order
  // of edits. Keys that can't be compared with each other raise.
  if (!PyDict_Check(touched.ptr())) throw sorvo::TypeError("touched must be a dict");
  nb::list paths = nb::borrow<nb::list>(own(PyDict_Keys(touched.ptr())));
  if (PyList_Sort(paths.ptr()) < 0) throw nb::python_error();
  nb::object unified = nb::module_::import_("difflib").attr("unified_diff");
  nb::list chunks;
  for (nb::handle path : paths) {
    nb::object before = nb::borrow(PyDict_GetItem(touched.ptr(), path.ptr()));
    // None stands for no earlier text, so every line of the file shows as added.
    if (before.is_none()) before = nb::str("");
    if (!PyUnicode_Check(before.ptr())) throw sorvo::TypeError("touched texts must be strings");
    nb::str now = current_text(path);
    if (before.equal(now)) continue;
    // Only the last path component is kept, with backslashes treated as separators: "src\a\b.py"
    // gives "b.py".
    nb::object name = nb::str(nb::str(path).attr("replace")("\\", "/").attr("rsplit")("/", 1)[-1]);
    // splitlines drops the line ends, hence the empty lineterm and the join with "\n" below.
    nb::object lines = unified(before.attr("splitlines")(), now.attr("splitlines")(), concat(nb::str("a/"), name),
                               concat(nb::str("b/"), name), "fromfiledate"_a = "", "tofiledate"_a = "", "n"_a = 3,
                               "lineterm"_a = "");
    nb::object chunk = nb::str("\n").attr("join")(lines);
    // Texts can differ and still give no hunks: "x\n" and "x" both split into one line "x". Such a
    // file is left out.
    if (nb::len(chunk) > 0) chunks.append(chunk);
  }
  return nb::str("\n\n").attr("join")(chunks);
}

void bind_diff(nb::module_& m) { m.def("session_diff", &session_diff, nb::arg("touched").none()); }

}  // namespace

SORVO_BINDER("editor", 500, bind_diff);
