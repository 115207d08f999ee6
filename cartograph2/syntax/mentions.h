// The two name-mention collectors share the record shape; the generic one is
// driven by a MENTION_CONFIG row.
#pragma once
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/value.h"

namespace sorvo::cartograph2::syntax {

// {name, kind, start_byte, line} of node n.
inline MentionSite mention_site(const SyntaxView& v, std::string_view name, const char* kind, SyntaxView::Id n) {
  return {Value(name), kind, v.start_byte(n), v.line(n)};
}

// Whether the first dotted segment of `name` is bound in one of the enclosing
// functions (`stack`) or, outside every function, at module level (`root`);
// bound_names(fn) gives a scope's set of bound names.
template <class BoundNames>
bool shadowed_name(std::string_view name, const std::vector<SyntaxView::Id>& stack, SyntaxView::Id root,
                   BoundNames&& bound_names) {
  using Key = typename std::decay_t<decltype(bound_names(root))>::key_type;
  const Key head(name.substr(0, name.find('.')));
  if (stack.empty()) return bound_names(root).count(head) > 0;
  for (SyntaxView::Id fn : stack)
    if (bound_names(fn).count(head)) return true;
  return false;
}

// The symbols whose nodes the Python scope pass acts on.
std::vector<uint8_t> python_scope_kinds(const TSLanguage* l);

// Throws sorvo::KeyError when the row lacks a required key.
std::vector<MentionSite> find_mentions_generic(const SyntaxView& v, std::string_view lang, const Lang& C, const LangRows& R,
                            const CompiledMention& row);

}  // namespace sorvo::cartograph2::syntax
