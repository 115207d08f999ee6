// The prompt texts on the colloquy module: the template and its inserted
// texts, the page kinds, the capability sections (the running-code one from
// the shell and platform seen now), the talking block and the compaction
// instructions.
#include "colloquy/session/prompt.h"
#include "common/nb_support.h"

#include <nanobind/stl/string.h>

namespace nb = nanobind;
namespace ss = sorvo::colloquy::session;
namespace pt = sorvo::colloquy::session::prompt;

namespace {

// The length is passed explicitly because a string_view need not end in a null character.
nb::str s(std::string_view v) { return nb::str(v.data(), v.size()); }

// None gives the prompt without a page block and a known kind gives the prompt with that kind's
// block; anything else raises ValueError.
nb::str chat_system_prompt(nb::handle ui) {
  const ss::UiBlock* block = nullptr;
  if (!ui.is_none()) {
    // A value that is not a string leaves block null, so ui=5 ends in the same ValueError as an
    // unknown name.
    if (PyUnicode_Check(ui.ptr())) block = ss::find_ui_block(sorvo::py::str_utf8(ui.ptr()));
    if (!block) {
      // Spelled like a Python list: the kinds a and b come out as ['a', 'b'], the first without
      // the leading comma.
      std::string kinds = "[";
      for (auto* b = ss::ui_blocks_begin(); b != ss::ui_blocks_end(); ++b)
        kinds += (b == ss::ui_blocks_begin() ? "'" : ", '") + std::string(b->kind) + "'";
      kinds += "]";
      std::string msg = "unknown ui " + nb::cast<std::string>(nb::repr(ui)) + "; expected None or one of " + kinds;
      throw nb::value_error(msg.c_str());
    }
  }
  return s(ss::chat_system_prompt(block));
}

void bind(nb::module_& m) {
  m.attr("_CHAT_SYSTEM_PROMPT_TEMPLATE") = s(pt::kTemplate);
  m.attr("CHAT_TIERS") = s(pt::kTiers);
  m.attr("CHAT_NAVIGATION") = s(pt::kNavigation);
  m.attr("CHAT_REFERENCE_TOPICS") = s(pt::kReferenceTopics);
  m.attr("_SELECTION_NOTE") = s(pt::kSelectionNote);
  nb::dict blocks;
  for (auto* b = ss::ui_blocks_begin(); b != ss::ui_blocks_end(); ++b) {
    // A new dictionary for each kind; one shared between them would leave every kind showing the
    // texts of the last.
    nb::dict rec;
    rec["__SCREEN__"] = s(b->screen);
    rec["__UI_BACKTICK_BLOCK__"] = s(b->backtick);
    blocks[s(b->kind)] = rec;
  }
  m.attr("_UI_BLOCKS") = blocks;
  m.def("chat_system_prompt", &chat_system_prompt, nb::arg("ui").none() = nb::none());
  // The parameters are C++ strings, so None is refused with a TypeError; leaving out talking
  // passes an empty text.
  m.def(
      "fill_session_slots",
      [](const std::string& prompt, const std::string& engine_line, const std::string& capabilities,
         const std::string& talking) { return s(ss::fill_session_slots(prompt, engine_line, capabilities, talking)); },
      nb::arg("prompt"), nb::arg("engine_line"), nb::arg("capabilities"), nb::arg("talking") = "");
  // Computed once at import, through the same function that callers use, so it equals
  // chat_system_prompt() with no argument.
  m.attr("CHAT_SYSTEM_PROMPT") = chat_system_prompt(nb::none());

  m.attr("EDIT_PROMPT_ADDENDUM") = s(pt::kEdit);
  m.attr("READONLY_PROMPT_ADDENDUM") = s(pt::kReadonly);
  // POSIX_SHELL must already be on the module when this binder runs, or the import fails. None,
  // for no shell, is passed on as an empty string.
  nb::object shell = m.attr("POSIX_SHELL");
  nb::module_ platform = nb::module_::import_("platform");
  ss::ExecParts exec = ss::exec_parts(shell.is_none() ? "" : nb::cast<std::string>(nb::str(shell)),
                                      nb::cast<std::string>(platform.attr("system")()),
                                      nb::cast<std::string>(platform.attr("release")()));
  // These three names and the section below come from the one exec value computed at import, so
  // they agree with each other and do not follow a later change of POSIX_SHELL.
  m.attr("_SHELL_NAME") = exec.shell_name;
  m.attr("_OS_NAME") = exec.os_name;
  m.attr("_SHELL_CAVEATS") = exec.shell_caveats;
  m.attr("ESCALATE_PROMPT_ADDENDUM") = s(pt::kEscalate);
  m.attr("EXEC_PROMPT_ADDENDUM") = exec.section;
  m.attr("ON_FLY_SHELL_PROMPT_ADDENDUM") = s(pt::kOnFlyShell);
  m.attr("UI_TOOLS_PROMPT_ADDENDUM") = s(pt::kTalking);
  m.attr("PLANNER_PROMPT") = s(pt::kPlanner);
  m.attr("MEMORY_PROMPT") = s(pt::kMemory);
  m.attr("NO_MEMORY_NOTE") = s(pt::kNoMemory);
  m.attr("PACE_PROMPT_ADDENDUM") = s(pt::kPace);
  m.attr("COMPACTION_PROMPT") = s(pt::kCompaction);
}

// The kickoff questions come last, after the session class.
void bind_kickoffs(nb::module_& m) {
  m.attr("CHAT_KICKOFF") = s(pt::kKickoff);
  m.attr("SELF_ORIENT_KICKOFF") = s(pt::kSelfOrient);
}

}  // namespace

SORVO_BINDER("colloquy", 500, bind);
// Lower numbers run first: the texts at 500 exist before the class is bound at 510, and these two
// follow its later methods at 520.
SORVO_BINDER("colloquy", 590, bind_kickoffs);
