#include <nanobind/stl/string.h>

#include "colloquy/support/grep_repair.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

void bind(nb::module_& m) {
  m.def("_repair_unbalanced", [](const std::string& p) { return sorvo::colloquy::repair_unbalanced(p); },
        nb::arg("pattern"));
}

}  // namespace

SORVO_BINDER("colloquy", 140, bind);
