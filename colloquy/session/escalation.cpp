// Escalation to the session's larger model for the rest of one question.
#include "colloquy/session/session.h"
#include "colloquy/session/session_py.h"

namespace sorvo::colloquy::session {

// Switches the session by replacing model_id. request_kwargs reads that field for each request, so
// the next round already goes to the target with the same history.
PyObject* escalate(PyObject* self, PyObject* reason) {
  return guarded([&]() -> PyObject* {
    Ref out = new_dict();
    if (!flag(self, "_escalate_alias")) {
      fh::dict_set(out.get(), "error", text("escalation not enabled for this session").get());
      return out.release();
    }
    // A repeated call changes nothing and keeps the first reason.
    if (flag(self, "escalated")) {
      fh::dict_set(out.get(), "ok", text("already upgraded -- you are on the larger model").get());
      fh::dict_set(out.get(), "model", get(self, "model_id").get());
      return out.release();
    }
    set(self, "escalated", new_bool(true));
    set(self, "escalation_reason", reason);
    // A dry run records the flag and the reason and gives the same answer, but requests stay on
    // the base model.
    if (!flag(self, "_escalate_dryrun")) set(self, "model_id", get(self, "_escalate_target"));
    fh::dict_set(out.get(), "ok", text("upgraded for the remainder of this task -- your context carried over").get());
    fh::dict_set(out.get(), "reason_recorded", reason);
    return out.release();
  });
}

// Undoes an escalation from the id saved at construction. Without one it does nothing, so it can
// be called repeatedly.
PyObject* restore_model(PyObject* self) {
  return guarded([&]() -> PyObject* {
    if (flag(self, "escalated") && flag(self, "_base_model_id")) {
      set(self, "model_id", get(self, "_base_model_id"));
      set(self, "escalated", new_bool(false));
    }
    return none_result();
  });
}

}  // namespace sorvo::colloquy::session
