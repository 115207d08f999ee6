/*
 * Writes position and parameter facts into records and sorts node lists by position. Parameter
 * facts come by two routes, from a SyntaxView when it holds the node and from the syntax tree
 * otherwise, and both use the same comparison to decide whether a signature adds anything to the
 * parameter names. The sort by start byte first checks for order in place and builds keys for the
 * shared key sort only when it must move nodes.
 */
#include "cartograph2/declarations/structure_node.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"

namespace sorvo::cartograph2 {

// Member names as views of known length: a key is then made without a
// strlen or a call.
using namespace std::string_view_literals;

namespace {

// `name(i)` is the i-th of `count` parameter names.
template <class Name>
bool tells_more(std::string_view signature, size_t count, Name name) {
  if (signature.empty()) return false;
  // The signature with its spaces skipped, against "(" + names joined by ","
  // + ")", neither side built. A name holding a space never matches a
  // squeezed signature.
  for (size_t i = 0; i < count; ++i)
    if (name(i).find(' ') != std::string_view::npos) return true;
  // The cursor is shared by both lambdas, so each match resumes where the last one stopped and the
  // calls must follow the signature's order.
  size_t at = 0;
  auto next = [&]() -> int {
    while (at < signature.size() && signature[at] == ' ') ++at;
    // The cast keeps bytes in 0 to 255, so -1 for the end equals no character and a signature that
    // stops early fails to match.
    return at < signature.size() ? static_cast<unsigned char>(signature[at++]) : -1;
  };
  auto match = [&](std::string_view part) {
    for (char c : part)
      if (next() != static_cast<unsigned char>(c)) return false;
    return true;
  };
  if (!match("(")) return true;
  // For names a and b, `(a, b)` matches throughout, while `(a: int, b)` yields a colon where the
  // comma is expected and returns true.
  for (size_t i = 0; i < count; ++i)
    if ((i && !match(",")) || !match(name(i))) return true;
  // After the closing parenthesis only spaces may remain: `(a) -> int` leaves a dash and returns
  // true.
  return !match(")") || next() != -1;
}

}  // namespace

// Null counts as no names, so `()` tells nothing more and `(x)` does.
bool signature_tells_more(std::string_view signature, const std::vector<std::string>* names) {
  return tells_more(signature, names ? names->size() : 0, [&](size_t i) { return std::string_view((*names)[i]); });
}

// Elements are read with as_string, so the array must hold strings.
bool signature_tells_more(std::string_view signature, const sorvo::Array* names) {
  return tells_more(signature, names ? names->size() : 0,
                    [&](size_t i) { return std::string_view((*names)[i].as_string()); });
}

void push_span(sorvo::Object& o, TSNode n) {
  o.push("start_line"sv, walk::line_of(ts_node_start_point(n)));
  o.push("end_line"sv, walk::line_of(ts_node_end_point(n)));
  o.push("start_byte"sv, static_cast<int64_t>(ts_node_start_byte(n)));
  o.push("end_byte"sv, static_cast<int64_t>(ts_node_end_byte(n)));
}

void push_span(sorvo::Object& o, const SyntaxView& view, SyntaxView::Id n) {
  TSNode node = view.node(n);
  o.push("start_line"sv, walk::line_of(ts_node_start_point(node)));
  o.push("end_line"sv, walk::line_of(ts_node_end_point(node)));
  o.push("start_byte"sv, static_cast<int64_t>(view.start_byte(n)));
  o.push("end_byte"sv, static_cast<int64_t>(view.end_byte(n)));
}

// Nodes without start_byte count as the largest key and end up last, in their present order.
void stable_sort_by_start(sorvo::Array& nodes) {
  if (nodes.size() < 2) return;
  auto key = [&](size_t i) {
    auto s = node::integer(nodes[i], "start_byte");
    return s ? *s : std::numeric_limits<int64_t>::max();
  };
  // Children mostly come in order: told without a list of keys.
  size_t i = 1;
  // Stops at the first key below its predecessor: keys 5, 9, 7 break at i = 2. Reaching the end
  // means the list is in order.
  for (int64_t last = key(0); i < nodes.size(); ++i) {
    int64_t k = key(i);
    if (k < last) break;
    last = k;
  }
  if (i == nodes.size()) return;
  std::vector<std::pair<int64_t, size_t>> keyed(nodes.size());
  for (size_t j = 0; j < nodes.size(); ++j) keyed[j] = {key(j), j};
  stable_sort_by_keys(nodes, keyed);
}

// `keyed` must hold each node's index exactly once, in the present order of `nodes`. The early
// return looks at the keys alone, so pairs listed in another order could pass as sorted; an index
// left out would lose its node when `out` replaces the list.
void stable_sort_by_keys(sorvo::Array& nodes, std::vector<std::pair<int64_t, size_t>>& keyed) {
  bool sorted = true;
  for (size_t i = 1; i < keyed.size() && sorted; ++i) sorted = keyed[i - 1].first <= keyed[i].first;
  if (sorted) return;
  // Compares keys without the index; stability keeps equal keys in their given order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sorvo::Array out;
  out.reserve(nodes.size());
  for (const auto& [key, i] : keyed) out.push_back(std::move(nodes[i]));
  nodes = std::move(out);
}

void push_parameter_facts(sorvo::Object& o, TSNode n, std::string_view source, std::string_view language,
                          const SyntaxView* view) {
  // A node the view does not hold falls through to the tree route below.
  if (SyntaxView::Id at = view ? view->find(n) : SyntaxView::kNone; at != SyntaxView::kNone)
    return push_parameter_facts(o, *view, at, language);
  TSNode params = _find_params_node(n, view);
  if (ts_node_is_null(params)) return;
  auto names = parameter_names_of(params, source, view);
  if (names) o.push("parameters"sv, walk::strings(*names));
  if (auto sig = signature_of(params, source); sig && signature_tells_more(*sig, names ? &*names : nullptr))
    o.push("signature"sv, *sig);
  if (auto d = parameter_defaults_of(params, source, language, view); d && !d->empty())
    o.push("param_defaults"sv, std::move(*d));
}

}  // namespace sorvo::cartograph2

namespace sorvo::cartograph2 {

void push_parameter_facts(sorvo::Object& o, const SyntaxView& view, SyntaxView::Id n, std::string_view language) {
  SyntaxView::Id params = _find_params_node(view, n);
  if (params == SyntaxView::kNone) return;
  std::optional<sorvo::Array> names = parameter_name_values(view, params);
  // The names are read for the signature before the record takes them.
  std::optional<std::string> sig = signature_of(view, params);
  // Decided while `names` still holds its values, since the next line moves them out. A signature
  // `(a, b)` beside the parameters a and b is not stored.
  const bool sig_kept = sig && signature_tells_more(*sig, names ? &*names : nullptr);
  if (names) o.push("parameters"sv, std::move(*names));
  if (sig_kept) o.push("signature"sv, std::move(*sig));
  // An empty result adds no key, so a record never carries an empty param_defaults from here.
  if (auto d = parameter_defaults_of(view, params, language); d && !d->empty()) o.push("param_defaults"sv, std::move(*d));
}

}  // namespace sorvo::cartograph2
