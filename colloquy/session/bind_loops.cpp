// The session services of the turn loops, as methods of ChatSession. Self is
// taken untyped, so the same bodies serve any object with the session's fields.
#include "colloquy/session/history.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace ss = sorvo::colloquy::session;

namespace {

using sorvo::py::Ref;

// The reference released from f's Ref is the one steal_or_throw takes over, so the count stays
// balanced. A null result stands for a pending Python error, which is then raised to the caller.
template <class F>
nb::object run(F&& f) {
  PyObject* r = ss::guarded([&]() -> PyObject* { return f().release(); });
  return sorvo::nbs::steal_or_throw(r);
}
template <class F>
void run_void(F&& f) {
  // A null pointer would read as failure, so a body without a result hands back None, with the
  // extra reference that run will steal.
  run([&] {
    f();
    return Ref::borrow(Py_None);
  });
}

template <class F, class... Extra>
void method(nb::handle cls, const char* name, F&& f, const Extra&... extra) {
  // Adds a function to a class that already exists: the scope puts it on cls, and is_method makes
  // the instance its first argument when called through one.
  nb::cpp_function_def(std::forward<F>(f), nb::scope(cls), nb::name(name), nb::is_method(), extra...);
}

void bind(nb::module_& m) {
  // The host name in a base URL that marks OpenAI's own endpoint (its own
  // output-cap parameter and reasoning setting).
  m.attr("OPENAI_NATIVE_HOST") = "api.openai.com";
  // The lookup throws, and the import fails, if the class is not yet on the module.
  nb::handle cls = m.attr("ChatSession");
  // The turn loop and compaction call several of these through the instance by name, so renaming
  // one here breaks its callers at run time, not at build time.
  method(cls, "_anthropic_system", [](nb::handle s) { return run([&] { return ss::anthropic_system(s.ptr()); }); });
  // none() is required: the Anthropic loop passes None when a response has no usage attribute.
  method(cls, "_tally_usage", [](nb::handle s, nb::handle u) { run_void([&] { ss::tally_usage(s.ptr(), u.ptr()); }); },
         nb::arg("usage").none());
  method(cls, "_transcript_tool_line",
         [](nb::handle s, nb::handle c) { return run([&] { return ss::transcript_tool_line(s.ptr(), c.ptr()); }); },
         nb::arg("call").none());
  method(cls, "_commit_time_recheck", [](nb::handle s) { return run([&] { return ss::commit_time_recheck(s.ptr()); }); });
  method(cls, "_commit_scope_cards", [](nb::handle s) { return run([&] { return ss::commit_scope_cards(s.ptr()); }); });
  method(cls, "_plan_nudge_message",
         [](nb::handle s, nb::handle e) { return run([&] { return ss::plan_nudge_message(s.ptr(), e.ptr()); }); },
         nb::arg("executed").none());
  // Without none(), None is refused with a TypeError before the body runs; compaction passes a
  // message index.
  method(cls, "_stub_old_results",
         [](nb::handle s, nb::handle cutoff) { run_void([&] { ss::stub_old_results(s.ptr(), cutoff.ptr()); }); },
         nb::arg("cutoff"));
  method(cls, "_move_cache_breakpoint", [](nb::handle s) { run_void([&] { ss::move_cache_breakpoint(s.ptr()); }); });
  method(cls, "_compact_history", [](nb::handle s) { run_void([&] { ss::compact_history(s.ptr()); }); });
  method(cls, "_user_messages_block", [](nb::handle s) { return run([&] { return ss::user_messages_block(s.ptr()); }); });
  method(cls, "_render_for_summary",
         [](nb::handle s, nb::handle msgs) { return run([&] { return ss::render_for_summary(s.ptr(), msgs.ptr()); }); },
         nb::arg("msgs").none());
  method(cls, "_summarize",
         [](nb::handle s, nb::handle t, nb::handle u) { return run([&] { return ss::summarize(s.ptr(), t.ptr(), u.ptr()); }); },
         nb::arg("transcript").none(), nb::arg("users").none());
}

}  // namespace

// After the class itself (510).
SORVO_BINDER("colloquy", 520, bind);
