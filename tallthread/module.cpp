/*
 * Exposes the big-stack runner to Python, calling init() first because the attributes below need
 * its state.
 */
#include "common/nb_support.h"
#include "tallthread/big_stack.h"

namespace nb = nanobind;

NB_MODULE(tallthread, m) {
  sorvo::nbs::register_translators();
  if (!sorvo::big_stack::init()) throw nb::python_error();
  m.attr("STACK_BYTES") = sorvo::big_stack::kStackBytes;
  m.attr("RECURSION_LIMIT") = sorvo::big_stack::kRecursionLimit;
  // These are the runner's own objects, so Python code sees the same flag and lock that run_call
  // uses.
  m.attr("_local") = nb::borrow(sorvo::big_stack::local_storage());
  m.attr("_size_lock") = nb::borrow(sorvo::big_stack::size_lock());
  m.def(
      "on_big_stack",
      [](nb::handle fn) { return sorvo::nbs::steal_or_throw(sorvo::big_stack::wrap(fn.ptr())); },
      nb::arg("fn"),
      "Run fn on a fresh thread with a 255 MiB stack and wait for it; nested calls run inline.");
}
