// The system prompt: its fixed texts, the page-kind fill done once at load and
// the per-session fill done at construction. Plain text, no host objects.
#pragma once
#include <string>
#include <string_view>

namespace sorvo::colloquy::session {

namespace prompt {
extern const std::string_view kTemplate;
extern const std::string_view kTiers;
extern const std::string_view kNavigation;
extern const std::string_view kReferenceTopics;
extern const std::string_view kSelectionNote;
extern const std::string_view kEdit;
extern const std::string_view kReadonly;
extern const std::string_view kOnFlyShell;
extern const std::string_view kPace;
extern const std::string_view kEscalate;
extern const std::string_view kPlanner;
extern const std::string_view kMemory;
extern const std::string_view kNoMemory;
extern const std::string_view kTalking;
extern const std::string_view kKickoff;
extern const std::string_view kSelfOrient;
extern const std::string_view kCompaction;
}  // namespace prompt

struct UiBlock {
  std::string_view kind;    // "graph" or "snippets"
  std::string screen;       // __SCREEN__
  std::string backtick;     // __UI_BACKTICK_BLOCK__
};
// The page kinds, sorted by name.
const UiBlock* ui_blocks_begin();
const UiBlock* ui_blocks_end();
const UiBlock* find_ui_block(std::string_view kind);

// The running-code section's pieces, fixed from what the load found.
struct ExecParts {
  std::string shell_name, os_name, shell_caveats, section;
};
// posix_shell: the shell found on the search path, or empty; system and
// release: the platform's names.
ExecParts exec_parts(std::string_view posix_shell, std::string_view system, std::string_view release);

// The template with its fixed slots filled for the page kind (nullptr: none).
std::string chat_system_prompt(const UiBlock* ui);
// The three per-session slots filled, or their texts appended.
std::string fill_session_slots(std::string prompt, std::string_view engine_line, std::string_view capabilities,
                               std::string_view talking);

// Every occurrence of marker in s replaced.
std::string replace_all(std::string s, std::string_view marker, std::string_view with);

}  // namespace sorvo::colloquy::session
