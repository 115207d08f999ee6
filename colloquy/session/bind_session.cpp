// ChatSession on the colloquy module: an instance with only a dictionary of
// fields; every method is a thin call into the session's native work.
#include "colloquy/session/secrets.h"
#include "colloquy/session/session.h"
#include "colloquy/session/turn_loops.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace ss = sorvo::colloquy::session;

namespace {

// Holds no C++ state. The native functions take the Python object and reach its fields by name,
// which is why the methods below pass s.ptr() and not a ChatSession pointer.
struct ChatSession {};
using Self = nb::handle_t<ChatSession>;

// Takes over the new reference that a native call returns, and turns null into the pending Python
// error. A method that ignores the result still has to go through here, or its error would be lost
// and the reference leaked.
nb::object out(PyObject* o) { return sorvo::nbs::steal_or_throw(o); }

// A lambda that returns out(...) hands the result to Python; one that merely calls it gives None
// but still raises. The underscored names matter as much as the public ones, because native code
// such as the turn loop calls some of them through the instance.
void bind(nb::module_& m) {
  // dynamic_attr gives each instance a __dict__. Without it, setting a session field would raise
  // AttributeError.
  nb::class_<ChatSession>(m, "ChatSession", nb::dynamic_attr())
      .def(
          "__init__",
          [](ChatSession* self, nb::handle data, nb::handle model, nb::handle source_root, nb::handle system_prompt,
             nb::handle edit_config, nb::handle memory_enabled, nb::handle exec_config, nb::handle on_fly_shell,
             nb::handle ui_tools) {
            // nanobind passes __init__ raw storage, so the object must be constructed in place
            // before anything else uses it.
            new (self) ChatSession();
            // Finds the Python object that already wraps this storage; the handle is borrowed, so
            // there is nothing to release.
            nb::handle py = nb::find(self);
            PyObject* done = ss::construct(py.ptr(), data.ptr(), model.ptr(), source_root.ptr(), system_prompt.ptr(),
                                           edit_config.ptr(), memory_enabled.ptr(), exec_config.ptr(),
                                           on_fly_shell.ptr(), ui_tools.ptr());
            // Has to come before out, which raises the pending error to the caller: redaction
            // after that would be too late.
            if (!done) ss::redact_pending_error();
            // On success this drops the reference that construct returned; on failure it raises.
            out(done);
          },
          nb::arg("data").none(), nb::arg("model").none(), nb::arg("source_root").none() = nb::none(),
          nb::arg("system_prompt").none() = nb::none(), nb::arg("edit_config").none() = nb::none(),
          nb::arg("memory_enabled").none() = true, nb::arg("exec_config").none() = nb::none(),
          nb::arg("on_fly_shell").none() = false, nb::arg("ui_tools").none() = true)
      .def("ask", [](Self s, nb::handle q, nb::handle ctx) { return out(ss::ask(s.ptr(), q.ptr(), ctx.ptr())); },
           nb::arg("question").none(), nb::arg("active_context").none() = nb::none())
      .def("escalate", [](Self s, nb::handle reason) { return out(ss::escalate(s.ptr(), reason.ptr())); },
           nb::arg("reason").none())
      .def("restore_model", [](Self s) { out(ss::restore_model(s.ptr())); })
      .def("enable_chat_history", [](Self s, nb::handle p) { out(ss::enable_chat_history(s.ptr(), p.ptr())); },
           nb::arg("path").none())
      .def(
          "record_exchange",
          [](Self s, nb::handle u, nb::handle a) { out(ss::record_exchange(s.ptr(), u.ptr(), a.ptr())); },
          nb::arg("user_text").none(), nb::arg("answer_html").none())
      .def("enable_resume", [](Self s) { out(ss::enable_resume(s.ptr())); })
      .def("_session_dir", [](Self s) { return out(ss::session_dir(s.ptr())); })
      .def(
          "_log_resume_exchange",
          [](Self s, nb::handle q, nb::handle a) { out(ss::log_resume_exchange(s.ptr(), q.ptr(), a.ptr())); },
          nb::arg("question").none(), nb::arg("answer").none())
      .def(
          "_archive_compacted",
          [](Self s, nb::handle old, nb::handle summary) {
            // The result is returned because compaction reads it: None means no archive, and
            // another value is quoted in the note as the archive's place.
            return out(ss::archive_compacted(s.ptr(), old.ptr(), summary.ptr()));
          },
          nb::arg("old").none(), nb::arg("summary").none())
      .def(
          "add_interjection",
          [](Self s, nb::handle t, nb::handle sel) { out(ss::add_interjection(s.ptr(), t.ptr(), sel.ptr())); },
          nb::arg("text").none(), nb::arg("selection").none() = nb::none())
      .def("_drain_interjections", [](Self s) { return out(ss::drain_interjections(s.ptr())); })
      .def("_append_interjection", [](Self s, nb::handle i) { out(ss::append_interjection(s.ptr(), i.ptr())); },
           nb::arg("interject").none())
      .def("_ask_anthropic", [](Self s) { return out(ss::run_anthropic_turns(s.ptr())); })
      .def("_ask_openai", [](Self s) { return out(ss::run_openai_turns(s.ptr())); })
      .def("_record_narration", [](Self s, nb::handle t) { out(ss::record_narration(s.ptr(), t.ptr())); },
           nb::arg("text").none());
}

}  // namespace

// Runs after the prompt texts at 500 and before 520, where the remaining methods are added to this
// class by name.
SORVO_BINDER("colloquy", 510, bind);
