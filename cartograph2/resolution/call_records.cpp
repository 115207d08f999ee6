/*
 * Turns call records into rows that share one list of caller names, and writes marks back onto
 * records by position. The records handed in are used up, so a caller that needs them later passes
 * a copy and keeps the original for put_call_marks. That works only while the original list keeps
 * its order and length between the two steps.
 */
#include "cartograph2/resolution/call_records.h"

#include <string>
#include <unordered_map>

#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"

namespace sorvo::cartograph2::resolution {

FileCalls call_rows_of(Array&& calls) {
  FileCalls out;
  out.rows.reserve(calls.size());
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> index;
  const Str* last = nullptr;  // a scope's calls come in runs
  uint32_t last_index = 0;
  for (Value& v : calls) {
    CallMembers m(v);
    const Str& caller = str_member(m.caller, "caller");
    // Checked before the move below, which takes the callee unread.
    str_member(m.callee, "callee");
    if (!m.line) throw KeyError("line");
    if (!m.line->is_int()) throw TypeError("'line' must be an integer");
    // Callers a, a, b, a give the list {a, b} and row indexes 0, 0, 1, 0; only a change of caller
    // costs a map lookup.
    if (!last || caller != *last) {
      auto it = index.find(std::string_view(caller));
      if (it == index.end()) {
        it = index.emplace(caller.str(), static_cast<uint32_t>(out.callers.size())).first;
        out.callers.emplace_back(caller);
      }
      last_index = it->second;
      // Stays valid into the next turn because the caller's text is copied, never moved, out of
      // its record.
      last = &caller;
    }
    const uint32_t row = static_cast<uint32_t>(out.rows.size());
    CallRow& r = out.rows.emplace_back();
    r.caller = last_index;
    r.callee = std::move(*m.callee);
    r.line = m.line->as_int();
    if (m.indent) r.indent = std::move(*m.indent);
    if (m.args) {
      r.flags |= CallRow::kArgs;
      r.args = std::move(*m.args);
    }
    if (m.dropped && m.dropped->truthy()) r.flags |= CallRow::kDropped;
    if (m.resolved && m.resolved->truthy()) r.flags |= CallRow::kResolved;
    // An empty or non-list value adds no entry; the others are keyed by row number.
    if (m.ambiguous && m.ambiguous->is_array() && !m.ambiguous->as_array().empty())
      out.ambiguous.emplace_back(row, std::move(m.ambiguous->as_array()));
  }
  return out;
}

FileCalls take_call_rows(Value& record) {
  Value* calls_v = record.get("calls");
  if (!calls_v) throw KeyError("calls");
  if (!calls_v->is_array()) throw TypeError("'calls' must be a list");
  // Both checks come before this move, so a record failing them keeps its calls.
  Array calls = std::move(calls_v->as_array());
  record.as_object().erase("calls");
  return call_rows_of(std::move(calls));
}

void put_call_marks(const FileCalls& rows, Array& calls) {
  for (uint32_t i = 0; i < rows.rows.size(); ++i) {
    const CallRow& r = rows.rows[i];
    // Tests kResolvedHere, since kResolved may just repeat a mark the record came with.
    if (r.has(CallRow::kResolvedHere)) calls[i].as_object().set("resolved", true);
    if (r.has(CallRow::kAmbiguousHere)) calls[i].as_object().set("ambiguous", *rows.candidates(i));
  }
}

}  // namespace sorvo::cartograph2::resolution
