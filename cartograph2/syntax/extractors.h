// The syntax extractors of the code-map compiler: each walks one parsed file's
// tree once and returns new plain records (keys in record order) that the
// caller owns. `source` is the file's UTF-8 bytes (the tree's input); `lang` is
// the language key. Node texts are decoded with U+FFFD for invalid bytes.
//
// The file analysis reads the typed sites (call_sites, ...) instead: the same
// fields, with no record built and read back per site.
//
// Each extractor comes in two forms: over a SyntaxView (build one per file and
// hand it to every extractor: the tree is walked once for all of them), and
// over the root node (which flattens the tree for that one call).
//
// The language tables must have been read (syntax::ensure_loaded(), GIL held,
// from extract_tables.h); after that every function here is safe without the
// GIL and on any thread. Deep trees raise RecursionLimitError (DepthGuard).
// A table row lacking a required key raises sorvo::KeyError(key).
#pragma once
#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/syntax/caps.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/value.h"

namespace sorvo::cartograph2 {

// ---- Call sites ----------------------------------------------------------
// RawCall records {callee_path, start_byte, line[, _recv_dropped][, args]}.
sorvo::Array find_calls(TSNode root, std::string_view source, std::string_view lang);
sorvo::Array find_calls(const SyntaxView& view, std::string_view lang);
// The same calls as the file analysis reads them, without a record per call.
struct CallSite {
  Value callee_path;  // a string
  uint32_t start_byte;
  int64_t line;
  bool recv_dropped;
  std::optional<Value> args;  // a string
};
std::vector<CallSite> call_sites(const SyntaxView& view, std::string_view lang);
// The name leaves making up the callee under `node`, in walk order. When
// `dropped_out` is given, the type of each opaque subtree skipped before the
// first leaf is appended to it.
std::vector<TSNode> collect_identifier_nodes(TSNode node, bool root = true,
                                             std::vector<std::string>* dropped_out = nullptr);
// The capped argument text of a call node; nullopt when there is none or it is empty.
std::optional<std::string> call_args_text(TSNode call_node, std::string_view source);
// `Widget w;`: the "type" field child is a type_identifier and the first
// "declarator" field child an identifier. The node's own type is not tested.
bool cpp_default_ctor(TSNode node);

// ---- Assignments ---------------------------------------------------------
// AssignmentRecord {start_byte, line, text, binds[, field]}; BoundName
// {name, rhs, kind[, aug]}.
sorvo::Array find_assignments(TSNode root, std::string_view source, std::string_view lang);
sorvo::Array find_assignments(const SyntaxView& view, std::string_view lang);
struct BoundName {
  Value name, rhs, kind;  // strings
  bool aug;
};
struct AssignSite {
  uint32_t start_byte;
  int64_t line;
  Value text;  // a string
  std::vector<BoundName> binds;
  std::optional<BoundName> field;
};
std::vector<AssignSite> assign_sites(const SyntaxView& view, std::string_view lang);

// ---- Flow statements -----------------------------------------------------
// FlowStatement {start_byte, line, text}.
sorvo::Array find_flow_statements(TSNode root, std::string_view source);
sorvo::Array find_flow_statements(const SyntaxView& view);
struct FlowSite {
  uint32_t start_byte;
  int64_t line;
  Value text;  // a string
};
std::vector<FlowSite> flow_sites(const SyntaxView& view);

// ---- Name mentions -------------------------------------------------------
// Mention {name, kind, start_byte, line}. "python" has its own collector;
// other languages use their MENTION_CONFIG row (none: empty list).
sorvo::Array find_mentions(TSNode root, std::string_view source, std::string_view lang);
sorvo::Array find_mentions(const SyntaxView& view, std::string_view lang);
struct MentionSite {
  Value name;  // a string
  const char* kind;  // "name" or "attribute"
  uint32_t start_byte;
  int64_t line;
};
std::vector<MentionSite> mention_sites(const SyntaxView& view, std::string_view lang);
// The same into `out` (emptied first; it keeps its capacity where it can).
void mention_sites(const SyntaxView& view, std::string_view lang, std::vector<MentionSite>& out);
// Per symbol, whether the mentions' scope pass binds names at its nodes
// (none for Python, whose pass reads the whole table).
std::vector<uint8_t> mention_scope_kinds(const SyntaxView& view, std::string_view lang);

// ---- Import statements the language pack misses ---------------------------
// ImportStatementRecord {source, is_wildcard}. The per-file analysis appends
// them in this order: require, statement, call-based, re-export.
sorvo::Array find_require_imports(TSNode root, std::string_view source, std::string_view lang);
sorvo::Array find_require_imports(const SyntaxView& view, std::string_view lang);
sorvo::Array find_statement_imports(TSNode root, std::string_view source, std::string_view lang);
sorvo::Array find_statement_imports(const SyntaxView& view, std::string_view lang);
sorvo::Array find_call_based_imports(TSNode root, std::string_view source, std::string_view lang);
sorvo::Array find_call_based_imports(const SyntaxView& view, std::string_view lang);
sorvo::Array find_reexport_imports(TSNode root, std::string_view source, std::string_view lang);
sorvo::Array find_reexport_imports(const SyntaxView& view, std::string_view lang);

// ---- CSS rules and embedded style sheets ----------------------------------
struct EmbeddedCssBlock {
  std::string css_text;  // content of a <style> block, or a whole blanked literal
  int64_t base_line;     // 0-based file row of css_text's first character
};
// The style sheets held in a Python file's long string literals (more than
// 150 bytes), in literal order. Needs pagehook in the core library.
std::vector<EmbeddedCssBlock> find_embedded_css(TSNode root, std::string_view source);
std::vector<EmbeddedCssBlock> find_embedded_css(const SyntaxView& view);
// CssRuleRecord {selector, line, end_line, declarations}; CssDeclaration
// {property, value, line}. Lines are base_line + row + 1. Throws
// sorvo::ValueError when there is no "css" grammar.
sorvo::Array extract_css_rules(std::string_view css_text, int64_t base_line);

}  // namespace sorvo::cartograph2
