/*
 * Compares two maps as sorted sets and tables and packs the differences into one record. Edges and
 * symbols go through set differences in both directions; bindings are first flattened into a
 * key-to-text table per side, then matched by key, so one key can count as changed, added or
 * removed but not as two of these. Comparison uses full ids, and shortening happens just for
 * display, so equal file names in different directories stay distinct until the output text is
 * built.
 */
#include "editor/static_diff.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/text.h"

namespace sorvo::editor {

namespace {

constexpr std::string_view kModuleSuffix = "::<module>";
constexpr std::string_view kCssMark = "::css::";

using Pairs = std::set<std::pair<std::string, std::string>>;
using Table = std::map<std::string, std::string>;

// The first `cap` entries, as list[:cap] keeps them (a negative cap counts from the end).
void cut(std::vector<std::string>& v, long long cap) {
  long long n = static_cast<long long>(v.size());
  // With 5 entries, cap 10 keeps 5, cap 3 keeps 3, cap -2 keeps 3, and cap -9 is clamped to 0 so
  // that resize never gets a negative count.
  long long keep = cap >= 0 ? std::min(cap, n) : std::max(0LL, n + cap);
  v.resize(static_cast<size_t>(keep));
}

Value strings(std::vector<std::string> v) {
  Array a;
  a.reserve(v.size());
  for (auto& s : v) a.emplace_back(std::move(s));
  return Value(std::move(a));
}

std::vector<std::string> edge_list(const std::vector<std::pair<std::string, std::string>>& pairs, long long cap) {
  // Pairs come sorted by full caller, then full callee.
  std::vector<std::string> out;
  for (const auto& [caller, callee] : pairs) out.push_back(short_id(caller) + " -> " + short_id(callee));
  cut(out, cap);
  return out;
}

// Keeps module scopes and CSS scopes and skips the rest. A scope a/b.py::<module> binding LIMIT to
// 10 yields the key a/b.py::LIMIT with value 10; a CSS scope keeps its whole id as the base. A
// name without an rhs gets no entry, so gaining one later shows up as added, and a repeated key
// takes the last value.
Table const_values(const MapFacts& m) {
  Table t;
  for (const auto& scope : m.defs) {
    std::string_view id = scope.id;
    std::string base;
    if (id.size() >= kModuleSuffix.size() && id.substr(id.size() - kModuleSuffix.size()) == kModuleSuffix)
      base = std::string(id.substr(0, id.size() - kModuleSuffix.size()));
    else if (id.find(kCssMark) != std::string_view::npos)
      base = std::string(id);
    else
      continue;
    for (const auto& [name, rhs] : scope.names)
      if (rhs) t[base + "::" + name] = *rhs;
  }
  return t;
}

// Both arguments must be sorted by the same order for set_difference; std::set guarantees that,
// and the result comes out sorted too.
template <class Set>
std::vector<typename Set::value_type> minus(const Set& a, const Set& b) {
  std::vector<typename Set::value_type> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::vector<std::string> short_sorted(const std::vector<std::string>& ids, long long cap) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back(short_id(id));
  // Shortening can change the order, so the sort follows it, and the cut comes last to keep the
  // first entries of the displayed order.
  std::sort(out.begin(), out.end());
  cut(out, cap);
  return out;
}

}  // namespace

std::string short_id(std::string_view id) {
  size_t b = id.rfind('\\');
  if (b != std::string_view::npos) id = id.substr(b + 1);
  size_t s = id.rfind('/');
  if (s != std::string_view::npos) id = id.substr(s + 1);
  return std::string(id);
}

Value static_diff(const MapFacts& before, const MapFacts& after, long long cap) {
  Pairs e_before(before.edges.begin(), before.edges.end()), e_after(after.edges.begin(), after.edges.end());
  std::set<std::string> s_before(before.symbols.begin(), before.symbols.end());
  std::set<std::string> s_after(after.symbols.begin(), after.symbols.end());
  Object rec;
  // std::string orders by unsigned bytes, which for UTF-8 is code point order.
  if (auto d = minus(e_after, e_before); !d.empty()) rec.push("edges_added", strings(edge_list(d, cap)));
  if (auto d = minus(e_before, e_after); !d.empty()) rec.push("edges_removed", strings(edge_list(d, cap)));
  if (auto d = minus(s_after, s_before); !d.empty()) rec.push("symbols_added", strings(short_sorted(d, cap)));
  if (auto d = minus(s_before, s_after); !d.empty()) rec.push("symbols_removed", strings(short_sorted(d, cap)));

  Table t_before = const_values(before), t_after = const_values(after);
  std::vector<std::string> changed, added, removed;
  for (const auto& [key, old_value] : t_before) {
    auto it = t_after.find(key);
    if (it == t_after.end()) {
      removed.push_back(key);
    } else if (it->second != old_value) {
      changed.push_back(short_id(key) + ": " + text::repr(old_value) + " -> " + text::repr(it->second));
    }
  }
  for (const auto& [key, v] : t_after)
    if (!t_before.count(key)) added.push_back(key);
  if (!changed.empty()) {
    std::sort(changed.begin(), changed.end());
    cut(changed, cap);
    rec.push("values_changed", strings(std::move(changed)));
  }
  if (!added.empty()) rec.push("constants_added", strings(short_sorted(added, cap)));
  if (!removed.empty()) rec.push("constants_removed", strings(short_sorted(removed, cap)));
  if (rec.empty()) rec.push("note", "no structural change (edit was within existing bodies)");
  return Value(std::move(rec));
}

}  // namespace sorvo::editor
