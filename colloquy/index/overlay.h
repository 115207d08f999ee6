// The dynamic-dispatch overlay: which methods override which, the callers that
// dispatch may send to each override, and one candidate edge per such caller.
#pragma once
#include "colloquy/index/code_index.h"

namespace sorvo::colloquy::index {

inline constexpr size_t kDispatchHubMax = 25;

// Fills overridden_by, dispatch_bases_of, the hub set, the dispatch callers
// and callees, and appends the candidate edges to the enriched map's list.
void run_overlay(CodeIndex& ix);

}  // namespace sorvo::colloquy::index
