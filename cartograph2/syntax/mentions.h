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
// functions (`stack`, outermost first) or, outside every function, at module
// level; module_names() and scope_names(entry) give the sets of bound names.
template <class Stack, class ModuleNames, class ScopeNames>
bool shadowed_name(std::string_view name, Stack& stack, ModuleNames&& module_names, ScopeNames&& scope_names) {
  const std::string_view head = name.substr(0, name.find('.'));
  if (stack.empty()) return module_names().contains(head);
  for (auto& entry : stack)
    if (scope_names(entry).contains(head)) return true;
  return false;
}

// The symbols whose nodes the Python scope pass acts on.
std::vector<uint8_t> python_scope_kinds(const TSLanguage* l);

// Throws sorvo::KeyError when the row lacks a required key.
std::vector<MentionSite> find_mentions_generic(const SyntaxView& v, std::string_view lang, const Lang& C, const LangRows& R,
                            const CompiledMention& row);

}  // namespace sorvo::cartograph2::syntax
