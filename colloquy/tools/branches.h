// The dispatcher's branches: each answers one tool call with a ToolResult.
#pragma once
#include <string_view>

#include "colloquy/tools/tool_call.h"

namespace sorvo::colloquy::tools {

// Session, plan and narration tools.
Ref upgrade_to_pro(const ToolCall& c);
Ref set_selection(const ToolCall& c);
Ref read_reference(const ToolCall& c);
Ref update_plan(const ToolCall& c);
Ref in_flight_message(const ToolCall& c);

// Listing, search and shell tools.
Ref list_files(const ToolCall& c);
Ref list_dependencies(const ToolCall& c);
Ref list_unlisted_files(const ToolCall& c);
Ref list_unresolved_calls(const ToolCall& c);
Ref sorvo_grep(const ToolCall& c);
Ref shell(const ToolCall& c);

// The generated test-case tool.
Ref execute_generated_testcase(const ToolCall& c);

// Index query tools (one CodeIndex method each) and the memory tools.
bool is_query_tool(std::string_view name);
Ref query_tool(const ToolCall& c);
Ref memory_tool(const ToolCall& c);

// Guard texts shared by the branches and the offered-set check.
inline constexpr const char* kNoCommandExecution = "command execution isn't enabled in this session";
inline constexpr const char* kNoExecution = "execution isn't enabled in this session";
inline constexpr const char* kNoEditing = "editing isn't enabled -- relaunch with --edit";
inline constexpr const char* kNoEscalation = "escalation not enabled for this session";
inline constexpr const char* kNoMemoryRoot = "no project root -- memory needs a repo on disk";

}  // namespace sorvo::colloquy::tools
