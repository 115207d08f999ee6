// Keeps the host's freed object arenas mapped for reuse.
//
// Every incremental update returns a new map of about a million fresh
// containers, and the previous map is usually dropped just before or after.
// The host returns an arena to the system as soon as it is empty, so each
// update would otherwise fault its whole map in again, page by page; on some
// hosts that is half the cost of the update. Freed blocks are kept, up to a
// fixed budget, and handed out again for requests of the same size.
#pragma once
#include <cstddef>

namespace sorvo::arena_reuse {

// Most bytes kept mapped while unused.
constexpr std::size_t kBudget = std::size_t(512) << 20;

// Puts the layer in front of the host's arena allocator; later calls do
// nothing. Needs the interpreter lock.
void install();

bool installed();

// Bytes currently kept for reuse.
std::size_t kept_bytes();

}  // namespace sorvo::arena_reuse
