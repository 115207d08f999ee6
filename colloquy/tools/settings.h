// Settings the agent module reads from the environment once, at load.
#pragma once
#include <string>

namespace sorvo::colloquy::tools {

// SORVO_TOOL_PHILOSOPHY, stripped: off for "0", "false", "no", "off" (and unset).
bool tool_philosophy_enabled();
// SORVO_EFFORT as set; unset, empty or blank reads "medium".
std::string anthropic_effort();
// SORVO_PACE: on unless exactly "0".
bool pace_enabled();

}  // namespace sorvo::colloquy::tools
