// Hooks for the agent support's native text rules: the shell-like splitter
// and the lenient real path, for differential tests against the host.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "colloquy/support/restricted_rules.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

void bind_support(nb::module_& m) {
  m.def("shell_split", [](const std::string& s) -> nb::object {
    std::string error;
    auto tokens = sorvo::colloquy::shlex_split(s, error);
    if (!tokens) return nb::make_tuple(nb::none(), error);
    return nb::make_tuple(*tokens, nb::none());
  });
  m.def("realpath_lenient", [](const std::string& p) { return sorvo::colloquy::realpath_lenient(p); });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 120, bind_support);
