// What a class-like definition extends, implements, embeds or mixes in, and
// its data-member declarations, read off its syntax node. Every grammar shape
// comes from language-free dialects tables (dialect_tables.h, which must have
// been loaded); the functions keep no state and are safe without the GIL.
// Conventions as in cartograph2/syntax/definition_facts.h: a null TSNode is
// an absent node, `source` is the file's UTF-8 bytes, texts are decoded with
// U+FFFD and cut by code points.
#pragma once
#include <tree_sitter/api.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/syntax/syntax_view.h"
#include "common/value.h"

namespace sorvo::cartograph2 {

inline constexpr size_t FIELD_MAX_CHARS = 120;  // one field text, cut without a mark
inline constexpr size_t FIELDS_MAX_COUNT = 60;  // field entries per definition

// Base texts in rule order, duplicates kept; absent when none. Takes the
// definition node or a wrapper holding one.
std::optional<std::vector<std::string>> extract_bases(TSNode node, std::string_view source);

// Field texts of the body's data members, in source order, at most
// FIELDS_MAX_COUNT; absent when none. `language` does not change the result.
std::optional<std::vector<std::string>> extract_fields(TSNode node, std::string_view source,
                                                       std::string_view language);

// The same two read off the file's view by node id (kNone: absent).
std::optional<std::vector<std::string>> extract_bases(const SyntaxView& view, SyntaxView::Id node);
std::optional<std::vector<std::string>> extract_fields(const SyntaxView& view, SyntaxView::Id node);
// extract_fields as the record's values, built without a string per field
// (empty when none).
sorvo::Array field_values(const SyntaxView& view, SyntaxView::Id node);

// Embedded type names of a Go struct or interface body owner (possibly
// empty, never absent); a null node gives an empty list.
std::vector<std::string> _go_embedded_bases(TSNode body_owner, std::string_view source);

// Parts between commas outside <>, () and [] (depth never below 0), trimmed,
// empty parts left out.
std::vector<std::string> _split_top_level_commas(std::string_view text);

// The member's first source line, trimmed, without trailing ";" and ",", cut
// to FIELD_MAX_CHARS.
std::string _field_text(TSNode n, std::string_view source);

}  // namespace sorvo::cartograph2
