// A file's call sites as the passes hold them from the analysis to their
// removal: one compact row per call, its calling scope an index into the
// file's own table of scope names (a scope makes its calls in runs, so the
// same name would otherwise be held once per call).
#pragma once
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.h"

namespace sorvo::cartograph2 {

struct CallRow {
  enum : uint8_t {
    kArgs = 1,       // `args` given (it may be any value)
    kDropped = 2,    // a computed receiver was dropped from the callee path
    kResolved = 4,   // the call became an edge site
    // Marks this run of the call pass made, as opposed to ones it was given.
    kResolvedHere = 8,
    kAmbiguousHere = 16,
  };
  Value callee;  // a string
  Value args;
  Value indent{int64_t(0)};
  int64_t line = 0;
  uint32_t caller = 0;  // into FileCalls::callers
  uint8_t flags = 0;

  bool has(uint8_t f) const { return flags & f; }
};

struct FileCalls {
  std::vector<Value> callers;  // strings, each once
  std::vector<CallRow> rows;
  // The candidates of the calls the ladder stopped on, by row, ascending.
  std::vector<std::pair<uint32_t, Array>> ambiguous;

  const Str& caller_of(const CallRow& r) const { return callers[r.caller].as_string(); }
  const Str& callee_of(const CallRow& r) const { return r.callee.as_string(); }
  // The candidates of row i, or nullptr.
  const Array* candidates(uint32_t row) const;
  Array* candidates(uint32_t row);
  // Sets (or replaces) the candidates of row i.
  void set_candidates(uint32_t row, Array ids);
};

// The Value form the host sees, in the analysis' key order: caller, callee,
// line, indent, then args and _recv_dropped when present, then the marks.
Array calls_value_of(FileCalls&& calls);

}  // namespace sorvo::cartograph2
