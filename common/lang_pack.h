// Structure and import extraction over a parsed file: the declarations a code
// map starts from and the import statements it resolves. Deliberately small
// and table driven: one row per declaration node type and language. The code
// map's own passes correct names, add facts and fill the gaps listed below, so
// this layer reports only what it can read plainly off the tree.
//
// Kind vocabulary (every kind matches [A-Za-z_]+; only "Function" and
// "Method" are callables, every other kind is a container):
//   Class, Interface, Struct, Enum, Union, Trait, Impl, Module, Namespace,
//   TypeAlias, Macro, Function, Method.
// A function-like row reports "Method" when its nearest reported ancestor is
// one of the language's method hosts (python: Class; ruby: Class, Module;
// rust: Impl, Trait), "Function" otherwise; java/csharp methods, JS class and
// object methods and Go methods are always "Method".
//
// Gaps left to later passes, by design:
//   - C structs, unions, enums, typedefs and macros; Go type declarations;
//     java/csharp records; rust trait method signatures (no body): not
//     reported. Members declared inside a record or a java/csharp constructor
//     are reported at the file's top level, where re-nesting files them under
//     the synthesized record or constructor.
//   - java/csharp constructors: not reported.
//   - Go methods: reported flat at the top level, like every Go function.
//   - Function expressions: only those bound by a JS/TS variable declarator
//     (the name is left empty: the binding names it); the rest are left to the
//     synthesis of function expressions.
//   - cpp: no structure (its tree is built directly off the parse tree).
//   - Names: the "name" field's text, or "" (C functions, rust impls, bound
//     function expressions); the tree builder recovers or infers the rest.
// Namespaces of csharp and ruby `class << self` blocks are transparent: their
// members are reported at the enclosing level.
//
// Spans start at the definition node (a python decorated definition: the
// decorated wrapper), so a declaration is matched to its node by start byte.
// Lines are 0-based rows.
//
// Import records, `source` (the statement's text, decoded with U+FFFD) and
// `is_wildcard`:
//   python  import, from-import, __future__ import; wildcard: `from m import *`
//   javascript/typescript/tsx  import statements; wildcard: `import * as ns`
//   java    import declarations; wildcard: `import a.b.*;`
//   go      one record per imported package: `import "p"`, `import x "p"`
//           (an entry of a grouped block gets "import " before its text);
//           wildcard: a dot import
//   rust    use declarations and `mod name;` declarations; wildcard: `use a::*`
//   csharp `using`, C/C++ `#include`, ruby `require`: not reported here (the
//   code map's statement and call import finders read them).
// Items come in source order (by start byte), children likewise.
#pragma once
#include <tree_sitter/api.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"

namespace sorvo::lang_pack {

struct Span {
  int64_t start_byte = 0;
  int64_t end_byte = 0;
  int64_t start_line = 0;  // 0-based
  int64_t end_line = 0;    // 0-based
};

struct StructureItem {
  std::string kind;
  std::string name;
  Span span;
  std::vector<StructureItem> children;
  // The table id of the node the span is read from, when walked over a
  // NodeTable: a reader of the same tree starts its search for the node there.
  uint32_t node = UINT32_MAX;
};

struct ImportItem {
  std::string source;
  bool is_wildcard = false;
};

struct ProcessConfig {
  std::string language;
  bool structure = false;
  bool imports = false;
};

struct ProcessResult {
  std::vector<StructureItem> structure;
  std::vector<ImportItem> imports;
};

// Runs the requested extractions over an already parsed tree of `source`
// (the tree's UTF-8 input). A language without rows gives empty lists.
// Depth-guarded (RecursionLimitError on trees deeper than the host allows);
// safe without the GIL.
ProcessResult process(TSNode root, std::string_view source, const ProcessConfig& config);

// The parsed tree in pre-order as a caller already holds it (every node,
// named and anonymous, children in order), so that process() reads it instead
// of walking the tree with a cursor once more.
class NodeTable {
 public:
  using Id = uint32_t;
  static constexpr Id kNone = UINT32_MAX;
  virtual ~NodeTable() = default;
  virtual Id root() const = 0;
  virtual Id parent(Id i) const = 0;
  virtual Id first_child(Id i) const = 0;
  virtual Id next_sibling(Id i) const = 0;
  virtual TSNode node(Id i) const = 0;
  virtual TSSymbol symbol(Id i) const = 0;  // ts_node_symbol of the node
  virtual bool named(Id i) const = 0;
  // Ids run 0 .. size() - 1 in pre-order.
  virtual size_t size() const = 0;
  // Edges from the root to the deepest node.
  virtual uint32_t max_depth() const = 0;
  // The child of i in field f as ts_node_child_by_field_id finds it (kNone
  // when there is none), for a table that keeps its nodes' fields; kAsk
  // where tree-sitter is to be asked.
  static constexpr Id kAsk = UINT32_MAX - 1;
  virtual Id field(Id /*i*/, TSFieldId /*f*/) const { return kAsk; }
};

// The same extractions over the table of the tree of `source`.
ProcessResult process(const NodeTable& table, std::string_view source, const ProcessConfig& config);

// The symbols of `grammar` that have a row for `language` (bits[s] != 0;
// empty when none), for a caller that lists such nodes faster than a scan.
const std::vector<uint8_t>& row_symbols(std::string_view language, const TSLanguage* grammar);

// process(table, ...) given the ids of every node of the table whose symbol
// is in row_symbols(config.language, ...), in any order.
ProcessResult process(const NodeTable& table, std::string_view source, const ProcessConfig& config,
                      const std::vector<NodeTable::Id>& row_nodes);

// Parses `source` itself; a language without a grammar gives empty lists.
ProcessResult process(std::string_view source, const ProcessConfig& config);

// Records as the host sees them: {kind, name, span: {start_byte, end_byte,
// start_line, end_line}, children} and {source, is_wildcard}.
sorvo::Value to_value(const StructureItem& item);
sorvo::Value to_value(const ImportItem& item);
sorvo::Value to_value(const ProcessResult& result);

}  // namespace sorvo::lang_pack
