// Test hooks of the directory driver: the compile with a pinned number of
// analysis threads, so a test can hold a threaded run against a sequential one.
#include "cartograph2/driver/py_driver.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

void bind_driver_hooks(nb::module_& m) {
  m.def(
      "driver_analyze_directory",
      [](nb::handle target, unsigned threads, nb::handle on_progress) {
        namespace pd = sorvo::cartograph2::pydriver;
        return sorvo::nbs::steal_or_throw(
            pd::analyze_directory(target.ptr(), Py_None, on_progress.ptr(), Py_None, threads));
      },
      nb::arg("target"), nb::arg("threads"), nb::arg("on_progress").none() = nb::none());
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 80, bind_driver_hooks);
