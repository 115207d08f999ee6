// cartograph2: the incremental update of the code map and its fresh state.
#include "cartograph2/driver/incremental_py.h"
#include "common/nb_args.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace pi = sorvo::cartograph2::pyincremental;

namespace {

// Neither entry point does any map work itself: each hands over to a pyincremental function and
// passes its result through steal_or_throw.
void bind_incremental(nb::module_& m) {
  m.def(
      "incremental_state", [] { return sorvo::nbs::steal_or_throw(pi::incremental_state()); },
      "A fresh, empty incremental state.");
  m.def(
      "incremental_apply",
      [](nb::handle state, nb::handle ordered_paths, nb::handle pristine_by_path, nb::handle changed,
         nb::handle deleted, nb::handle root_str) {
        // Only these two arguments are checked at this layer, each under the name the Python
        // caller uses; the other four go on as they came. The state has to be a dict because it is
        // updated in place, while pristine_by_path may be another kind of mapping.
        sorvo::nbs::dict_arg(state, "state");
        sorvo::nbs::mapping_arg(pristine_by_path, "pristine_by_path");
        // The handles own no reference and ptr() adds none, so the arguments remain the caller's
        // throughout the call.
        return sorvo::nbs::steal_or_throw(pi::incremental_apply(state.ptr(), ordered_paths.ptr(),
                                                                pristine_by_path.ptr(), changed.ptr(), deleted.ptr(),
                                                                root_str.ptr()));
      },
      nb::arg("state"), nb::arg("ordered_paths"), nb::arg("pristine_by_path"), nb::arg("changed"), nb::arg("deleted"),
      nb::arg("root_str"),
      "Compile the code map again after some files changed or vanished, resolving only the files a change "
      "reaches; updates state in place and returns the map up to third_party.");
}

}  // namespace

SORVO_BINDER("cartograph2", 90, bind_incremental);
