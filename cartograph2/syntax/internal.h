// Pieces the extractors share with each other (not part of the public interface).
#pragma once
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/depth_guard.h"
#include "common/text.h"
#include "common/value.h"

namespace sorvo::cartograph2::syntax {

// The capped argument text of `call`, written over `joined`; false when there
// is none or it is empty.
bool call_args_text(const SyntaxView& v, SyntaxView::Id call, const Lang& C, std::string& joined);

// More than `cap` code points: the first `cap` and `mark`, cut where s
// stands (byte length bounds the code point count from above).
inline void cap_in_place(std::string& s, size_t cap, std::string_view mark) {
  if (s.size() <= cap || text::cp_count(s) <= cap) return;
  s.resize(text::cp_prefix(s, cap).size());
  s += mark;
}
inline std::string cap_with(std::string s, size_t cap, std::string_view mark) {
  cap_in_place(s, cap, mark);
  return s;
}
// Statement cap: 100 characters, then "...".
inline std::string cap100(std::string s) { return cap_with(std::move(s), 100, "..."); }
// Appends the white-space-collapsed decoding of `b`, or a prefix of it, for
// a caller that keeps at most `keep` code points: a prefix of over 4 bytes
// per kept character holds more than that. Long text is first collapsed from
// a window at its start: where the window is ASCII and its collapsed prefix
// passes `keep` bytes, that prefix alone (keep + 1 characters) already says
// the text is cut, and the rest of b is neither validated nor collapsed.
inline void append_collapsed_for_cap(std::string& out, std::string_view b, size_t keep) {
  constexpr size_t kWindow = 512;
  if (b.size() > keep) {
    const std::string_view w = b.substr(0, std::min(b.size(), kWindow));
    if (text::ascii_len(w) == w.size()) {
      const size_t at = out.size();
      text::append_collapse_ws_prefix(out, w, keep);
      if (out.size() - at > keep || w.size() == b.size()) return;
      out.resize(at);  // long white-space runs: the window holds too little
    }
  }
  if (text::is_valid_utf8(b)) text::append_collapse_ws_prefix(out, b, 4 * keep);
  else text::append_collapse_ws_prefix(out, text::decode_utf8_replace(b), 4 * keep);
}
// cap100(v.norm(n)) written over `out` (a buffer kept from node to node costs
// no allocation per node), without collapsing more of a long statement than
// the cap can keep: a prefix of over 4 bytes per kept character holds more
// than 100.
inline void norm_cap100_into(const SyntaxView& v, SyntaxView::Id n, std::string& out) {
  out.clear();
  append_collapsed_for_cap(out, v.bytes(n), 100);
  cap_in_place(out, 100, "...");
}
// cap100(v.norm(n)).
inline std::string norm_cap100(const SyntaxView& v, SyntaxView::Id n) {
  std::string out;
  norm_cap100_into(v, n, out);
  return out;
}
// The decoded text of node n as a value (a string).
inline Value text_value(const SyntaxView& v, SyntaxView::Id n) {
  std::string_view b = v.bytes(n);
  return text::is_valid_utf8(b) ? Value(b) : Value(text::decode_utf8_replace(b));
}

// Node type names mostly differ in their first letter: that is checked inline
// before the library compare.
inline bool same_type(const char* t, const char* n) { return t[0] == n[0] && !std::strcmp(t, n); }

// Every node of the view, in the order a recursive walk from the root visits
// them (the view is stored in pre-order), with that walk's depth limit.
template <class F>
void each_in_preorder(const SyntaxView& v, F&& f) {
  v.check_walk_depth();
  for (SyntaxView::Id i = 0; i < v.size(); ++i) f(i);
}

// each_in_preorder over the nodes whose symbol is in `wanted` only, for a
// walk that does nothing at any other node.
template <class F>
void each_in_preorder(const SyntaxView& v, const SymSet& wanted, F&& f) {
  v.check_walk_depth();
  v.each_of(wanted.bits(), false, f);
}

// The guard of a walk nested at node n whose depth counts from the root, as
// in a walk descending into n from there.
inline DepthGuard depth_guard_at(const SyntaxView& v, SyntaxView::Id n) {
  int depth = 1;
  for (SyntaxView::Id p = v.parent(n); p != SyntaxView::kNone; p = v.parent(p)) ++depth;
  return DepthGuard(host_recursion_limit() - depth);
}

// One T per grammar, made from it on first use; safe on any thread.
template <class T>
const T& per_grammar(const TSLanguage* l) {
  static std::mutex mu;
  static std::map<const TSLanguage*, std::unique_ptr<T>> made;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = made[l];
  if (!slot) slot = std::make_unique<T>(l);
  return *slot;
}

inline bool one_of(const char* t, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (same_type(t, n)) return true;
  return false;
}

}  // namespace sorvo::cartograph2::syntax
