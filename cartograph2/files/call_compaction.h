// Optional thinning of a file's ScopedCall list before call edges are built.
#pragma once
#include <cstddef>
#include <vector>

#include "cartograph2/files/call_rows.h"
#include "common/value.h"

namespace sorvo::cartograph2 {

// Indices of the calls kept, ascending. Both throw sorvo::KeyError when an
// element lacks `caller` (or, for the edge form, `callee`).
// One call per distinct (caller, callee) pair, the first listed.
std::vector<size_t> dedupe_calls_by_edge_indices(const Array& calls);
// The first call of every run of consecutive calls by one caller.
std::vector<size_t> dedupe_consecutive_calls_by_caller_indices(const Array& calls);

// Both thinnings on rows, by edge first; the rows keep their order.
void thin_call_rows(FileCalls& calls, bool by_edge, bool by_caller);

Array dedupe_calls_by_edge(const Array& calls);
Array dedupe_consecutive_calls_by_caller(const Array& calls);

}  // namespace sorvo::cartograph2
