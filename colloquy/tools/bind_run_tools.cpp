// The recorded run's facts and the bottom-up order of a response's edits.
#include "colloquy/tools/run_tools.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace tl = sorvo::colloquy::tools;

namespace {

// Bridges a native function to nanobind for both outcomes: the owned result is released into
// steal_or_throw, so one owner remains.
template <class F>
nb::object guarded(F&& f) {
  try {
    return sorvo::nbs::steal_or_throw(f().release());
  } catch (const sorvo::PythonError&) {
    // The host error is still pending at this point. nb::python_error picks it up, and the caller
    // sees the original exception type and message instead of a generic native failure.
    throw nb::python_error();
  }
}

void bind(nb::module_& m) {
  m.def(
      "_execution_facts",
      [](nb::handle artifact, nb::handle about) {
        return guarded([&] { return tl::execution_facts(artifact.ptr(), about.ptr()); });
      },
      nb::arg("artifact").none(), nb::arg("about").none() = nb::none());
  m.def(
      "_bottom_up_edit_order",
      [](nb::handle index, nb::handle root, nb::handle calls) {
        return guarded([&] { return tl::bottom_up_edit_order(index.ptr(), root.ptr(), calls.ptr()); });
      },
      nb::arg("index").none(), nb::arg("root").none(), nb::arg("calls").none());
}

}  // namespace

SORVO_BINDER("colloquy", 420, bind);
