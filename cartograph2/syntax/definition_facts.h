// Facts read off one definition node of a parsed file: its inner definition,
// name, parameters, defaults, signature, storage, return type, documentation
// and decorators. Every function works on any grammar (it looks only at field
// names and node types) and gives an absent value, never an error, when a fact
// cannot be found.
//
// Conventions shared by every function here:
// - An absent node is a null TSNode (ts_node_is_null); `TSNode{}` passes one.
// - `source` is the file's UTF-8 bytes (the tree's input). Texts are the node's
//   bytes decoded with U+FFFD for invalid sequences; caps count code points.
// - `language` is the language key ("python", "cpp", ...).
// - Optional `parent` arguments are a speed hint for walks that already hold
//   the node's real parent (ts_node_parent re-descends from the root); pass a
//   null node to have it looked up. Passing anything but the real parent is a
//   caller fault.
// - Optional `view` arguments are the file's SyntaxView (of the same tree):
//   with it, parents and earlier siblings are read from the view instead of
//   being found by scans from the root or over every earlier sibling.
// - The tables of dialect_tables.h must have been read (ensure_loaded(), GIL
//   held) before any function here is called (node kinds are resolved from
//   them per grammar); after that all are safe without the GIL and on any
//   thread. Recursion is depth-guarded and
//   raises RecursionLimitError on trees deeper than the host allows.
#pragma once
#include <tree_sitter/api.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/syntax/caps.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/value.h"

namespace sorvo::cartograph2 {

inline constexpr size_t DOC_MAX_CHARS = 300;        // cleaned doc text, cut without a mark
inline constexpr size_t DECORATOR_MAX_CHARS = 120;  // one decorator text, cut without a mark
inline constexpr size_t SIGNATURE_MAX_CHARS = 240;  // longer signatures end in "..."

// ---- Definition node readers ----------------------------------------------

// The definition inside a "decorated_definition" (its "definition" field, or
// the wrapper itself when that field is missing); any other node unchanged.
TSNode unwrap_definition(TSNode node);

// The "name" field's text, or the identifier / field_identifier at the end of
// the "declarator" chain; absent otherwise.
std::optional<std::string> recover_name(TSNode node, std::string_view source);

// The name a function expression takes from its binding context (declarator,
// property key, assignment target, "default" export, "<callee> callback").
// `ancestors` is the node's ancestor chain as a walk holds it: root first,
// the node's parent last (empty: the node is the root). Only its last five
// entries are read.
std::optional<std::string> infer_binding_name(TSNode node, std::string_view source,
                                              std::span<const TSNode> ancestors);
// Same, looking the ancestors up in `view`, or with ts_node_parent without one.
std::optional<std::string> infer_binding_name(TSNode node, std::string_view source,
                                              const SyntaxView* view = nullptr);

// The bound name inside a parameter-like node (depth-first, first hit). `node`
// must be present.
std::optional<std::string> first_identifier_in(TSNode node, std::string_view source);

// ---- Parameter facts ------------------------------------------------------

// The parameter-list node ("parameters" field, else up to 16 levels down the
// declarator chain); null when none is found.
TSNode _find_params_node(TSNode node);
// The same, read off `view` when it holds node.
TSNode _find_params_node(TSNode node, const SyntaxView* view);

// Parameter names in order (empty when the list holds none); absent when no
// parameter list is found.
std::optional<std::vector<std::string>> extract_parameter_names(TSNode node, std::string_view source,
                                                                const SyntaxView* view = nullptr);

// Ordered map name -> default text (whitespace collapsed, cut to
// ARG_MAX_CHARS with "…"), rows from PARAM_DEFAULT_NODES; absent when empty.
// Every value of the returned Object is a string.
std::optional<sorvo::Object> extract_parameter_defaults(TSNode node, std::string_view source,
                                                        std::string_view language, const SyntaxView* view = nullptr);

// The parameter list's text, whitespace collapsed, cut to 240 characters plus
// "..."; absent when there is no list or its text is empty.
std::optional<std::string> extract_signature(TSNode node, std::string_view source);

// The same three read off a parameter list found by _find_params_node (null:
// absent), for a caller that wants more than one of them.
std::optional<std::vector<std::string>> parameter_names_of(TSNode params, std::string_view source,
                                                           const SyntaxView* view = nullptr);
std::optional<sorvo::Object> parameter_defaults_of(TSNode params, std::string_view source, std::string_view language,
                                                   const SyntaxView* view = nullptr);
std::optional<std::string> signature_of(TSNode params, std::string_view source);

// A direct named child "storage_class_specifier" whose text is exactly "static".
bool _has_static_storage(TSNode node, std::string_view source);

// The "return_type", "result" or "type" field's text (first present), trimmed
// and without leading ":"; absent when none or empty.
std::optional<std::string> extract_return_type(TSNode node, std::string_view source);

// ---- Documentation and decorator facts -----------------------------------

// The first paragraph of a docstring literal or joined comment text, without
// prefix letters, triple quotes, block-comment delimiters and leading comment
// markers; lines joined by single spaces; cut to DOC_MAX_CHARS. Absent when
// nothing remains. `text` is UTF-8.
std::optional<std::string> _clean_doc_text(std::string_view text);

// The text of the leading string literal of a body or root node (a "string"
// named child, or one wrapped in an "expression_statement"). Comment nodes
// before it are passed over, as the host language defines a docstring.
std::optional<std::string> _leading_string(TSNode container, std::string_view source,
                                           const SyntaxView* view = nullptr);

// The cleaned docstring of a "python" definition, or for any other language
// the cleaned block of contiguous comments directly above the node.
std::optional<std::string> extract_doc(TSNode node, std::string_view source, std::string_view language,
                                       TSNode parent = TSNode{}, const SyntaxView* view = nullptr);

// Decorator, attribute-list, annotation and preceding attribute-item texts
// (trimmed, cut to DECORATOR_MAX_CHARS), in source order; absent when none.
std::optional<std::vector<std::string>> extract_decorators(TSNode node, std::string_view source,
                                                           TSNode parent = TSNode{},
                                                           const SyntaxView* view = nullptr);

// ---- The same facts read off the file's view by node id ---------------------
// `node` is an id of `view` (kNone: absent); the source is the view's. Each
// gives what its TSNode form gives for view.node(node), with the real parent.

SyntaxView::Id unwrap_definition(const SyntaxView& view, SyntaxView::Id node);
std::optional<std::string> recover_name(const SyntaxView& view, SyntaxView::Id node);
SyntaxView::Id _find_params_node(const SyntaxView& view, SyntaxView::Id node);
std::optional<std::vector<std::string>> parameter_names_of(const SyntaxView& view, SyntaxView::Id params);
// parameter_names_of(view, params) as string values.
std::optional<sorvo::Array> parameter_name_values(const SyntaxView& view, SyntaxView::Id params);
std::optional<sorvo::Object> parameter_defaults_of(const SyntaxView& view, SyntaxView::Id params,
                                                   std::string_view language);
std::optional<std::string> signature_of(const SyntaxView& view, SyntaxView::Id params);
bool _has_static_storage(const SyntaxView& view, SyntaxView::Id node);
std::optional<std::string> extract_return_type(const SyntaxView& view, SyntaxView::Id node);
std::optional<std::string> extract_doc(const SyntaxView& view, SyntaxView::Id node, std::string_view language);
std::optional<std::vector<std::string>> extract_decorators(const SyntaxView& view, SyntaxView::Id node);

}  // namespace sorvo::cartograph2
