// cartograph2: the directory driver and the file coupling metadata. The
// module's start-up wraps analyze_directory and classify_and_analyze with
// on_big_stack after the binders ran.
#include "cartograph2/driver/py_driver.h"
#include "cartograph2/driver/worker_pool.h"
#include "common/dispose_later.h"
#include "common/nb_args.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace pd = sorvo::cartograph2::pydriver;
namespace nba = sorvo::nbs;

namespace {

nb::object out(PyObject* o) { return sorvo::nbs::steal_or_throw(o); }

void bind_driver(nb::module_& m) {
  // The pool's workers and the disposal threads are joined before the host
  // goes down, not left blocked while its runtime is torn down.
  nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
    nb::gil_scoped_release unlocked;
    sorvo::cartograph2::driver::stop_workers();
    sorvo::finish_disposals();
  }));
  m.def(
      "classify_and_analyze",
      [](nb::handle path, nb::handle base) {
        return out(pd::classify_and_analyze(nba::path_arg(path, "path").ptr(), nba::path_arg(base, "base").ptr()));
      },
      nb::arg("path"), nb::arg("base"),
      "Analyse one file: (\"ok\", record), (\"no_grammar\", None), (\"data_blob\", None) or "
      "(\"parse_error\", detail).");
  m.def(
      "find_skipped_dirs",
      [](nb::handle target, nb::handle skip) {
        return out(pd::find_skipped_dirs(nba::path_arg(target, "target").ptr(), skip.ptr()));
      },
      nb::arg("target"), nb::arg("skip"),
      "The directories under target that a walk with this skip set leaves out, root-relative and sorted.");
  m.def(
      "analyze_directory",
      [](nb::handle target, nb::handle skip_dirs, nb::handle on_progress, nb::handle transform) {
        return out(pd::analyze_directory(nba::path_arg(target, "target").ptr(), skip_dirs.ptr(), on_progress.ptr(),
                                         transform.ptr()));
      },
      nb::arg("target"), nb::arg("skip_dirs").none() = nb::none(), nb::arg("on_progress").none() = nb::none(),
      nb::arg("pre_edge_transform").none() = nb::none(),
      "Compile a file or a directory into the code map (the MapArtifact).");
  m.def(
      "_file_coupling_meta", [](nb::handle record) { return out(pd::file_coupling_meta(record.ptr())); },
      nb::arg("record"),
      "The names a pristine file analysis defines, the members it declares and the tokens it may consume.");
}

}  // namespace

SORVO_BINDER("cartograph2", 80, bind_driver);
