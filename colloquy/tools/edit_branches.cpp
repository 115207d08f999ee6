// The run and edit tools' branches, looked up by name.
#include "colloquy/tools/dispatch.h"

namespace sorvo::colloquy::tools {

BranchFn run_branch(std::string_view) { return nullptr; }
BranchFn edit_branch(std::string_view) { return nullptr; }

}  // namespace sorvo::colloquy::tools
