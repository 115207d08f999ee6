// The call graph: every call the callee ladder proves becomes a site of the
// (caller, callee) edge; each call is marked `resolved` or, when the ladder
// stopped on candidates, `ambiguous`.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/files/call_rows.h"
#include "cartograph2/resolution/call_tables.h"
#include "cartograph2/resolution/callee_resolution.h"
#include "cartograph2/resolution/ordered.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// (caller id, callee id) -> CallSite list, pairs in order of their first
// resolved call, sites in call order.
using EdgeFragment = OrderedMap<PairKey, Array>;

// One file's edges against the whole project's tables, from the file's calls
// held apart from its record `f`; marks the rows, and a resolved row's site
// takes its indent and args (nothing reads them after). `memo` may be shared
// by the files of one pass over the same `T`.
EdgeFragment resolve_file_calls(const Value& f, FileCalls& calls, const ResolutionTables& T,
                                CalleeMemo* memo = nullptr);
// The same as the CallEdge rows {caller, callee, sites} of the file's edges,
// in the fragment's order: call_edges_of(resolve_file_calls(...)).
Array resolve_file_call_edges(const Value& f, FileCalls& calls, const ResolutionTables& T,
                              CalleeMemo* memo = nullptr);
// The same on the calls `f` holds, marked in place.
EdgeFragment _resolve_calls_for_file(Value& f, const ResolutionTables& T, CalleeMemo* memo = nullptr);

// Merges a file's fragment into the run's map (a repeated key is replaced).
void merge_edge_fragment(EdgeFragment& into, EdgeFragment&& fragment);

// The CallEdge records {caller, callee, sites} of a merged map, in its order.
Array call_edges_of(EdgeFragment&& edges);

// The batch pass over the records in walk order. Needs the language tables
// loaded (ensure_files_tables_loaded).
Array resolve_call_edges(Array& results);
// The same against tables already built from `results` (the tables read
// nothing this pass or the reference pass changes).
Array resolve_call_edges(Array& results, const ResolutionTables& T);

}  // namespace sorvo::cartograph2::resolution
