// Prompt assembly: the screen blocks of the page kinds, the running-code
// section built from the machine seen at load, and the two slot fills.
#include <array>

#include "colloquy/session/prompt.h"
#include "common/text.h"

namespace sorvo::colloquy::session {

namespace {

// Stops right where the OS name goes, so the trailing blank matters: exec_parts joins the pieces
// without adding one here.
constexpr std::string_view kExecOpening =
    "RUNNING CODE -- this session can execute.\n"
    "  - shell runs in the project root, with real execution on this machine. Environment: ";

// Opens with a blank because it follows the full stop after the shell name, or the caveats.
constexpr std::string_view kExecRest =
    " The shell decides syntax and the OS decides paths, wrapper scripts and line endings. Output is already "
    "trimmed to each stream's tail: do not pipe it through head or tail.\n"
    "  - For python, execute_from and execute_generated_testcase run under the call tracer and record real values; "
    "check check_last_execution before you say there is no run.\n"
    "  - Find the test and build commands in the repo itself (its CI files, package scripts, Makefile, README).\n"
    "  - Reproduce, fix, confirm. Follow a crash's bad value back to where it was made before you name a cause.\n"
    "  - Make the whole change, then verify with the cheapest signal (a compile-only check or one targeted test); "
    "run the full suite once, at the end.\n"
    "  - A failure unrelated to your change: confirm it fails without the change, leave it, and mention it.\n"
    "  - Nothing is blocked here: aim destructive commands with care, and keep scratch files outside the repo.";

constexpr std::string_view kWindowsCaveats =
    " On Windows, 2>/dev/null does not work (use 2>nul or drop it), and tail, head and grep are not standalone "
    "commands unless the repo's own toolchain provides them.";

// Each screen text starts and ends with a newline, so it sits in its slot with blank lines around
// it, and a page without a screen leaves no gap. The selection note is copied to a std::string
// first because a string_view cannot be joined with +.
std::array<UiBlock, 2> make_blocks() {
  std::string note(prompt::kSelectionNote);
  return {{
      {"graph",
       "\nTHE SCREEN -- beside the chat the user sees a call graph: functions inside their classes, inside their "
       "folders.\n" +
           note +
           "\n- set_selection highlights symbols in the graph at once: use it for what the answer is about.\n",
       "- Backticked names you recognise become links into the graph. Backtick the ones worth following; leave "
       "passing mentions plain."},
      {"snippets",
       "\nTHE SCREEN -- beside the chat the user sees a code pane: clicking a symbol (in the file tree, or a "
       "backticked name in your answer) opens its source.\n" +
           note +
           "\n- set_selection puts code on screen without a click: use it for the one or two symbols the answer "
           "turns on.\n",
       "- Backticked names become links that open their source. Backtick what the user should read."},
  }};
}

// Built on the first call and kept until exit, so the UiBlock pointers given out below stay valid
// and can be compared or stored.
const std::array<UiBlock, 2>& blocks() {
  static const std::array<UiBlock, 2> b = make_blocks();
  return b;
}

}  // namespace

const UiBlock* ui_blocks_begin() { return blocks().data(); }
const UiBlock* ui_blocks_end() { return blocks().data() + blocks().size(); }
// The match is exact. An unknown kind gives nullptr, which chat_system_prompt accepts as a page
// with no screen.
const UiBlock* find_ui_block(std::string_view kind) {
  for (const auto& b : blocks())
    if (b.kind == kind) return &b;
  return nullptr;
}

// Copies the stretches between matches and the replacements into out. The search runs over s, not
// out, so a replacement that contains the marker is not expanded again. With "a__X__b", marker
// "__X__" and "1", the match is at 1, from becomes 6, and the result is "a1b".
std::string replace_all(std::string s, std::string_view marker, std::string_view with) {
  // An empty marker would match at once without moving from, and the loop would not end.
  if (marker.empty()) return s;
  std::string out;
  size_t from = 0;
  for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, from)) {
    out.append(s, from, at - from);
    out.append(with);
    from = at + marker.size();
  }
  // A match moves from past a non-empty marker, so 0 here means nothing was found.
  if (from == 0) return s;
  out.append(s, from, std::string::npos);
  return out;
}

// A shell found on the path wins over the system name, even on Windows. For "/usr/bin/sh", "Linux"
// and "6.1" the section reads "Environment: Linux 6.1, commands run under", then on the next line
// "POSIX sh (/usr/bin/sh)." and the rest.
ExecParts exec_parts(std::string_view posix_shell, std::string_view system, std::string_view release) {
  ExecParts p;
  if (!posix_shell.empty())
    p.shell_name = "POSIX sh (" + std::string(posix_shell) + ")";
  else if (system == "Windows")
    p.shell_name = "cmd.exe (Windows)";
  else
    p.shell_name = "/bin/sh (POSIX)";
  std::string os = std::string(system) + " " + std::string(release);
  // The joining blank must go before the empty test, or two empty names would leave " " and miss
  // the fallback.
  p.os_name = std::string(text::strip(os));
  if (p.os_name.empty()) p.os_name = "unknown OS";
  if (posix_shell.empty()) p.shell_caveats = std::string(kWindowsCaveats);
  p.section = std::string(kExecOpening) + p.os_name + ", commands run under\n    " + p.shell_name + "." +
              p.shell_caveats + std::string(kExecRest);
  return p;
}

// Leaves the engine, talking and capabilities markers in place for fill_session_slots. Each fill
// scans the whole string again, so a fixed text must not spell out a marker that is filled after
// it.
std::string chat_system_prompt(const UiBlock* ui) {
  std::string s(prompt::kTemplate);
  s = replace_all(std::move(s), "__CHAT_TIERS__", prompt::kTiers);
  s = replace_all(std::move(s), "__CHAT_NAVIGATION__", prompt::kNavigation);
  s = replace_all(std::move(s), "__CHAT_REFERENCE_TOPICS__", prompt::kReferenceTopics);
  s = replace_all(std::move(s), "__SCREEN__", ui ? std::string_view(ui->screen) : std::string_view());
  s = replace_all(std::move(s), "__UI_BACKTICK_BLOCK__", ui ? std::string_view(ui->backtick) : std::string_view());
  return s;
}

// The order engine, talking, capabilities shows when a prompt has no markers: "P" with "E", "C"
// and "T" becomes "P\n\nE\n\nT\nC\n".
std::string fill_session_slots(std::string prompt, std::string_view engine_line, std::string_view capabilities,
                               std::string_view talking) {
  constexpr std::string_view kEngine = "__ENGINE_LINE__", kTalk = "__TALKING__", kCaps = "__SESSION_CAPABILITIES__";
  std::string s = std::move(prompt);
  if (s.find(kEngine) != std::string::npos)
    s = replace_all(std::move(s), kEngine, " " + std::string(engine_line));
  else
    s += "\n\n" + std::string(engine_line);
  // The marker starts its own line and the navigation text follows it directly, so even an empty
  // talking text must leave one newline to keep the blank line between the sections.
  if (s.find(kTalk) != std::string::npos)
    s = replace_all(std::move(s), kTalk, talking.empty() ? std::string("\n") : "\n" + std::string(talking) + "\n\n");
  else if (!talking.empty())
    s += "\n\n" + std::string(talking);
  std::string caps = capabilities.empty() ? std::string() : "\n" + std::string(capabilities) + "\n";
  if (s.find(kCaps) != std::string::npos)
    s = replace_all(std::move(s), kCaps, caps);
  else
    s += caps;
  return s;
}

}  // namespace sorvo::colloquy::session
