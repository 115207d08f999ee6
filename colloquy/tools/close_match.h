// The closest known name to a mistyped one, by the Ratcliff/Obershelp ratio.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::colloquy::tools {

// 2*M/T over code points, M the characters of the matching blocks; the host's
// difflib ratio for SequenceMatcher(None, candidate, word).
double similarity(std::u32string_view candidate, std::u32string_view word);

// The candidate of highest ratio at or above cutoff, ties to the one sorting
// last; empty when none qualifies.
std::string closest_match(std::string_view word, const std::vector<std::string>& candidates, double cutoff = 0.6);

}  // namespace sorvo::colloquy::tools
