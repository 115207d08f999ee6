// Test hooks of the incremental update: the test deciding whether the kept
// whole-project tables still hold for a file's new record, and the copy every
// update makes of the merged map (the benchmark times it on its own).
#include "cartograph2/driver/incremental_update.h"
#include "cartograph2/driver/py_objects.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

void bind_incremental_hooks(nb::module_& m) {
  m.def("incremental_same_table_inputs", [](nb::handle a, nb::handle b) {
    return sorvo::cartograph2::incremental::same_table_inputs(sorvo::nbs::from_py(a), sorvo::nbs::from_py(b));
  });
  m.def("incremental_copy", [](nb::handle o) {
    return sorvo::nbs::steal_or_throw(sorvo::cartograph2::pyobj::copy_of(o.ptr()).release());
  });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 81, bind_incremental_hooks);
