// Skims: one-level body outlines of every scope with the tier of each call.
#pragma once
#include <optional>

#include "common/value.h"

namespace sorvo::basefacts {

struct SkimTables {
  const Value* defs = nullptr;            // {scope: {name: [DefEntry]}}
  const Value* flow = nullptr;            // {scope: [FlowLine]}
  const Value* external_calls = nullptr;  // {scope: [ExternalCall]}
  const Value* edges = nullptr;           // [CallEdge]
  const Value* candidate_edges = nullptr; // [CandidateEdge] or null
};

// {scope id: outline text}. Throws KeyError for a missing required key and
// TypeError for a table of the wrong shape. Needs no GIL.
Object build_skims(const SkimTables& t, std::optional<long long> max_steps);

}  // namespace sorvo::basefacts
