/*
 * Looks up and stores the candidate lists attached to call rows, and turns the rows into the
 * host's list of objects. The candidate list stays sorted by row number, which lets every lookup
 * be a binary search.
 */
#include "cartograph2/files/call_rows.h"

#include <algorithm>

namespace sorvo::cartograph2 {

namespace {

// Finds the first entry whose row is not below the one asked for; callers must still check that it
// is an exact match.
auto row_at(auto& list, uint32_t row) {
  return std::lower_bound(list.begin(), list.end(), row, [](const auto& e, uint32_t r) { return e.first < r; });
}

}  // namespace

const Array* FileCalls::candidates(uint32_t row) const {
  auto it = row_at(ambiguous, row);
  return it != ambiguous.end() && it->first == row ? &it->second : nullptr;
}

Array* FileCalls::candidates(uint32_t row) {
  auto it = row_at(ambiguous, row);
  return it != ambiguous.end() && it->first == row ? &it->second : nullptr;
}

// Inserting at the lower bound keeps the list sorted without a separate sort.
void FileCalls::set_candidates(uint32_t row, Array ids) {
  auto it = row_at(ambiguous, row);
  if (it != ambiguous.end() && it->first == row) it->second = std::move(ids);
  else ambiguous.emplace(it, row, std::move(ids));
}

Array calls_value_of(FileCalls&& calls) {
  Array out;
  out.reserve(calls.rows.size());
  for (uint32_t i = 0; i < calls.rows.size(); ++i) {
    CallRow& r = calls.rows[i];
    Array* candidates = calls.candidates(i);
    Object c;
    c.items().reserve(4 + r.has(CallRow::kArgs) + r.has(CallRow::kDropped) + r.has(CallRow::kResolved) +
                      (candidates != nullptr));
    // The caller name is copied because several rows may share it, while the fields owned by the
    // row are moved out.
    c.push("caller", calls.callers[r.caller]);
    c.push("callee", std::move(r.callee));
    c.push("line", r.line);
    c.push("indent", std::move(r.indent));
    if (r.has(CallRow::kArgs)) c.push("args", std::move(r.args));
    if (r.has(CallRow::kDropped)) c.push("_recv_dropped", true);
    if (r.has(CallRow::kResolved)) c.push("resolved", true);
    if (candidates) c.push("ambiguous", std::move(*candidates));
    out.emplace_back(std::move(c));
  }
  // The rows have been emptied by the moves, so the source is reset to a plain empty state.
  calls = FileCalls();
  return out;
}

}  // namespace sorvo::cartograph2
