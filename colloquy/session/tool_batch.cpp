/*
 * Runs the tool calls of one model response in an order that _bottom_up_edit_order plans, and
 * returns the results in the order the model asked. The plan gives positions to visit and a record
 * of refused edits keyed by position. Each result is stored at its own position, so the running
 * order does not show in the list.
 */
#include "colloquy/session/tool_batch.h"

#include "colloquy/session/loop_help.h"

namespace sorvo::colloquy::session {

Ref edit_root(PyObject* self) {
  Ref config = get(self, "edit_config");
  if (config.get() == Py_None) return fh::none();
  return field(config.get(), "root");
}

Ref run_tool_batch(PyObject* self, PyObject* pairs) {
  Py_ssize_t n = length(pairs);
  Ref index = get(self, "index");
  Ref root = edit_root(self);
  // Looked up per call: the ordering lives with the edit tools.
  Ref plan = call_colloquy("_bottom_up_edit_order", {index.get(), root.get(), pairs});
  Ref order = check(PySequence_GetItem(plan.get(), 0));
  Ref errors = check(PySequence_GetItem(plan.get(), 1));
  Ref results = check(PyList_New(n));
  // PyList_New leaves the slots null, which Python code must not see. None fills them first, so a
  // position the plan leaves out reads as None.
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_INCREF(Py_None);
    PyList_SET_ITEM(results.get(), i, Py_None);
  }
  Ref run = colloquy_attr("run_index_tool");
  fh::for_each_item(order.get(), [&](PyObject* pos_obj) {
    Py_ssize_t pos = PyLong_AsSsize_t(pos_obj);
    if (pos == -1 && PyErr_Occurred()) throw PythonError();
    // Positions outside the batch are skipped.
    if (pos < 0 || pos >= n) return;
    PyObject* refused = PyDict_Check(errors.get()) ? fh::dict_get(errors.get(), pos_obj) : nullptr;
    Ref result;
    if (refused) {
      result = Ref::borrow(refused);
    } else {
      Ref pair = check(PySequence_GetItem(pairs, pos));
      Ref name = check(PySequence_GetItem(pair.get(), 0));
      Ref input = check(PySequence_GetItem(pair.get(), 1));
      Ref current = get(self, "index");  // a write earlier in the batch may have re-indexed
      Ref args = check(PyTuple_Pack(3, current.get(), name.get(), input.get()));
      Ref kw = new_dict();
      fh::dict_set(kw.get(), "session", self);
      result = check(PyObject_Call(run.get(), args.get(), kw.get()));
    }
    // PyList_SetItem takes over the reference even when it fails, hence release(), and it drops
    // the None it replaces.
    check_rc(PyList_SetItem(results.get(), pos, result.release()));
  });
  return results;
}

}  // namespace sorvo::colloquy::session
