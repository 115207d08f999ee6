/*
 * Exposes repair_unbalanced to Python as _repair_unbalanced: a str pattern is handed over as UTF-8
 * and the repaired text comes back as a new str, while any other type raises TypeError before the
 * repair runs.
 */
#include <nanobind/stl/string.h>

#include "colloquy/support/grep_repair.h"
#include "colloquy/support/py_helpers.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

void bind(nb::module_& m) {
  m.def(
      "_repair_unbalanced",
      [](nb::handle p) {
        if (!PyUnicode_Check(p.ptr()))
          throw sorvo::TypeError(std::string("pattern must be str, not ") + Py_TYPE(p.ptr())->tp_name);
        std::string out = sorvo::colloquy::repair_unbalanced(sorvo::colloquy::utf8_of(p.ptr()));
        return nb::steal(sorvo::colloquy::new_str(out).release());
      },
      nb::arg("pattern"));
}

}  // namespace

SORVO_BINDER("colloquy", 140, bind);
