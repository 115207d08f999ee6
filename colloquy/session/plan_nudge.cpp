// The one-shot push toward the planner: the first write of a question made
// with no plan on record gets a user message asking for one.
#include "colloquy/session/history.h"
#include "colloquy/session/loop_help.h"

namespace sorvo::colloquy::session {

Ref plan_nudge_message(PyObject* self, PyObject* executed) {
  if (!fh::truthy(colloquy_attr("PLAN_NUDGE_ENABLED").get())) return fh::none();
  if (flag(self, "_plan_nudged")) return fh::none();
  if (flag(self, "plan")) return fh::none();
  Ref tools = colloquy_attr("PLAN_NUDGE_TOOLS");
  bool writes = false;
  if (executed && executed != Py_None)
    fh::for_each_item(executed, [&](PyObject* call) {
      Ref name = field(call, "name");
      if (writes || !is_text(name.get())) return;
      int r = PySequence_Contains(tools.get(), name.get());
      check_rc(r);
      writes = r == 1;
    });
  if (!writes) return fh::none();
  set(self, "_plan_nudged", new_bool(true));
  Ref role = text("user");
  Ref nudge = colloquy_attr("PLAN_NUDGE");
  return record_of({{"role", role.get()}, {"content", nudge.get()}});
}

}  // namespace sorvo::colloquy::session
