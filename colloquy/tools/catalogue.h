// The tool catalogue and the reference texts, fixed at load.
#pragma once
#include <string_view>
#include <vector>

namespace sorvo::colloquy::tools {

// The authored tool lists as JSON arrays of tool schemas, in catalogue order.
std::string_view chat_tools_json();
std::string_view memory_tools_json();  // remember's type enum is filled from keepsake at load
std::string_view edit_tools_json();
std::string_view exec_tools_json();
std::string_view escalate_tools_json();

// The directive clause cut from recall's description while the gate is off.
std::string_view recall_directive();

struct ReferenceTopic {
  std::string_view name;
  std::string_view text;
};
// In the order of read_reference's enum.
const std::vector<ReferenceTopic>& reference_topics();

}  // namespace sorvo::colloquy::tools
