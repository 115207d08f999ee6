// cartograph2: the small pieces of the incremental update's affected-set
// computation that take plain texts, and `main`, the command line under the
// name the module's start-up runs it by.
#include <nanobind/stl/string.h>

#include "cartograph2/driver/affected_set.h"
#include "cartograph2/resolution/py_tables.h"

namespace nb = nanobind;
namespace inc = sorvo::cartograph2::incremental;
namespace pt = sorvo::cartograph2::pytables;

namespace {

void bind_affected(nb::module_& m) {
  m.def(
      "_bare_delta",
      [](nb::handle tagged) {
        inc::NameSet names;
        for (std::string& s : pt::texts_arg(tagged, "tagged")) names.insert(std::move(s));
        inc::KeySet bare;
        inc::add_bare_delta(names, bare);
        return pt::py_set(bare);
      },
      nb::arg("tagged"));
  m.def("_cohort", [](nb::handle lang) { return inc::_cohort(pt::text_arg(lang, "lang")); }, nb::arg("lang"));
}

}  // namespace

SORVO_BINDER("cartograph2", 82, bind_affected);
