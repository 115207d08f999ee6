// The two name-mention collectors share the record shape; the generic one is
// driven by a MENTION_CONFIG row.
#pragma once
#include <string>
#include <string_view>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/value.h"

namespace sorvo::cartograph2::syntax {

// {name, kind, start_byte, line} of node n.
Object mention_record(const SyntaxView& v, std::string name, const char* kind, SyntaxView::Id n);

// Throws sorvo::KeyError when the row lacks a required key.
Array find_mentions_generic(const SyntaxView& v, std::string_view lang, const Lang& C, const LangRows& R,
                            const CompiledMention& row);

}  // namespace sorvo::cartograph2::syntax
