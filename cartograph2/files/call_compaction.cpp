/*
 * Thins a list of calls, either to the first call of each distinct (caller, callee) pair or to the
 * first call of each run by one caller. Both algorithms are templates over an accessor that yields
 * pointers to a call's caller and callee, so one implementation serves Value arrays and FileCalls
 * rows. They produce ascending indices, from which the array forms copy elements and the row form
 * rebuilds its tables. The pointers lead into the input, which must stay unchanged until the
 * indices are complete.
 */
#include "cartograph2/files/call_compaction.h"

#include <set>
#include <utility>

#include "common/errors.h"

namespace sorvo::cartograph2 {

namespace {

// Returns a reference into the call itself, so the result is valid only as long as that call.
const Value& key_of(const Value& call, std::string_view key) {
  const Value* v = call.get(key);
  if (!v) throw sorvo::KeyError(std::string(key));
  return *v;
}


// Orders values of mixed types for the set in edge_indices. The type decides first, so Int 1 and
// Float 1.0 are different keys.
bool value_less(const Value& a, const Value& b) {
  if (a.type() != b.type()) return a.type() < b.type();
  switch (a.type()) {
    case Value::Type::Null: return false;
    case Value::Type::Bool: return a.as_bool() < b.as_bool();
    case Value::Type::Int: return a.as_int() < b.as_int();
    case Value::Type::Float: return a.as_float() < b.as_float();
    case Value::Type::String: return a.as_string() < b.as_string();
    case Value::Type::Array: {
      const Array &x = a.as_array(), &y = b.as_array();
      // The first differing element decides. For [1, 2] and [1, 2, 0] the shared positions tie,
      // and the sizes 2 < 3 put the shorter one first.
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (value_less(x[i], y[i])) return true;
        if (value_less(y[i], x[i])) return false;
      }
      return x.size() < y.size();
    }
    case Value::Type::Object: return false;  // unhashable in the host; treated as equal here
  }
  return false;
}

// The two thinnings over n calls, members(i) giving call i's (caller,
// callee) values (callee null when only the caller is asked for).
template <class Members>
std::vector<size_t> edge_indices(size_t n, Members members) {
  // Compares the values pointed to, not the addresses, so equal names held by separate calls count
  // as duplicates. The callee matters only when the callers tie.
  auto less = [](const std::pair<const Value*, const Value*>& x, const std::pair<const Value*, const Value*>& y) {
    if (value_less(*x.first, *y.first)) return true;
    if (value_less(*y.first, *x.first)) return false;
    return value_less(*x.second, *y.second);
  };
  std::set<std::pair<const Value*, const Value*>, decltype(less)> seen(less);
  std::vector<size_t> kept;
  // Edges a-b, a-c, a-b give indices 0 and 1: the third emplace finds its pair present.
  for (size_t i = 0; i < n; ++i)
    if (seen.emplace(members(i, true)).second) kept.push_back(i);
  return kept;
}

// Callers a, a, b, a give indices 0, 2 and 3, because a caller that returns after another one
// starts a new run.
template <class Members>
std::vector<size_t> consecutive_indices(size_t n, Members members) {
  std::vector<size_t> kept;
  const Value* last = nullptr;  // equals no caller
  for (size_t i = 0; i < n; ++i) {
    // Passing false keeps value_members from looking up the callee, so a call without that key
    // does not throw here.
    const Value& caller = *members(i, false).first;
    if (last && *last == caller) continue;
    kept.push_back(i);
    last = &caller;
  }
  return kept;
}

auto value_members(const Array& calls) {
  return [&calls](size_t i, bool callee) {
    const Value& caller = key_of(calls[i], "caller");
    return std::pair<const Value*, const Value*>(&caller, callee ? &key_of(calls[i], "callee") : nullptr);
  };
}

// Rows always carry a callee, so the flag is ignored and no lookup can fail.
auto row_members(const FileCalls& calls) {
  return [&calls](size_t i, bool) {
    const CallRow& r = calls.rows[i];
    return std::pair<const Value*, const Value*>(&calls.callers[r.caller], &r.callee);
  };
}

// Keeps the rows at `kept` (ascending).
void keep_rows(FileCalls& calls, const std::vector<size_t>& kept) {
  // Candidates are keyed by row number and must be renumbered with the rows. With kept = {0, 2},
  // the candidates of row 2 move to key 1, the size of the new list before the push. Ascending
  // input keeps the new keys sorted, as the binary search in candidates() needs.
  std::vector<CallRow> rows;
  rows.reserve(kept.size());
  std::vector<std::pair<uint32_t, Array>> ambiguous;
  for (size_t i : kept) {
    if (Array* ids = calls.candidates(static_cast<uint32_t>(i)))
      ambiguous.emplace_back(static_cast<uint32_t>(rows.size()), std::move(*ids));
    rows.push_back(std::move(calls.rows[i]));
  }
  calls.rows = std::move(rows);
  calls.ambiguous = std::move(ambiguous);
}

}  // namespace

std::vector<size_t> dedupe_calls_by_edge_indices(const Array& calls) {
  return edge_indices(calls.size(), value_members(calls));
}

std::vector<size_t> dedupe_consecutive_calls_by_caller_indices(const Array& calls) {
  return consecutive_indices(calls.size(), value_members(calls));
}

// The second pass runs on the rows the first one left. For a-x, a-y, b-z, a-y, edges first leaves
// a-x, b-z; the reverse order would also keep the last a-y.
void thin_call_rows(FileCalls& calls, bool by_edge, bool by_caller) {
  if (by_edge) keep_rows(calls, edge_indices(calls.rows.size(), row_members(calls)));
  if (by_caller) keep_rows(calls, consecutive_indices(calls.rows.size(), row_members(calls)));
}

Array dedupe_calls_by_edge(const Array& calls) {
  Array out;
  for (size_t i : dedupe_calls_by_edge_indices(calls)) out.push_back(calls[i]);
  return out;
}

Array dedupe_consecutive_calls_by_caller(const Array& calls) {
  Array out;
  for (size_t i : dedupe_consecutive_calls_by_caller_indices(calls)) out.push_back(calls[i]);
  return out;
}

}  // namespace sorvo::cartograph2
