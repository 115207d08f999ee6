// The end-of-turn check: every file written during the question judged once,
// on its final state, against its text at first touch.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvo::editor {

// (absolute path, text at first touch; nullopt for none) in first-touch order.
using Touched = std::vector<std::pair<std::string, std::optional<std::string>>>;

// "<base name>: <verdict>" per file whose edits added an analyzer error, in
// order. Needs the GIL; errors that the delta check lets through propagate.
std::vector<std::string> commit_time_check(const Touched& touched);

}  // namespace sorvo::editor
