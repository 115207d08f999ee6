// Whole-project symbol tables: containment, the bare-name tables of
// top-level callables and classes, members by container, internal linkage.
#pragma once
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cartograph2/resolution/member_table.h"
#include "cartograph2/resolution/name_table.h"
#include "cartograph2/resolution/node_table.h"
#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"
#include "cartograph2/resolution/spread.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// The five tables, in their fixed order. Tables are read-only once built;
// pointers into them stay valid while they are not written.
struct SymbolTables {
  // SymbolId -> direct container id (nullopt for a module node).
  NodeTable nodes;
  // bare name -> top-level callables.
  NameTable top_level_by_name;
  // (container id, bare name) -> callable id; a later registration replaces.
  MemberTable members_by_parent_and_name;
  // bare name -> top-level non-callables (impl blocks of another file's type
  // and CSS rule nodes left out).
  NameTable top_level_classes_by_name;
  // callables with internal linkage.
  OrderedSet<SymbolId> static_ids;
};

// Adds one FileAnalysis's entries to the tables (which may hold other files').
void _index_file_symbols(const Value& record, SymbolTables& tables);

using NameSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// Indexes every record in order, then ties C++ out-of-line definitions to
// their classes; `cpp_owner_names`, when given, receives the class names
// that tying looked up.
// The files are read on `spread`'s workers and the five tables filled side by
// side; the tables are those of a sequential build.
SymbolTables build_symbol_indexes(const Array& results, NameSet* cpp_owner_names = nullptr,
                                  const Spread& spread = {});
// What each file adds to the tables, read on `spread`'s workers: the first
// step of build_symbol_tables, which fill_symbol_tables finishes. Views into
// `results`, which must hold still until the tables are filled.
struct FileClassNodes;
class SymbolShares {
 public:
  SymbolShares();
  SymbolShares(SymbolShares&&) noexcept;
  SymbolShares& operator=(SymbolShares&&) noexcept;
  ~SymbolShares();
  struct Files;

 private:
  friend SymbolShares symbol_shares(const Array& results, const Spread& spread);
  friend SymbolTables fill_symbol_tables(SymbolShares&& shares, const Spread& spread);
  friend size_t class_node_count(const SymbolShares& shares);
  friend std::vector<FileClassNodes> take_class_nodes(SymbolShares& shares);
  std::unique_ptr<Files> files_;
};
SymbolShares symbol_shares(const Array& results, const Spread& spread = {});
// One file's class-like nodes (neither callables nor style rules, at any
// depth) in walk order, as the walk of symbol_shares met them: views into the
// record. `failed` holds the failure of the first malformed extends list;
// the nodes after it are not listed.
struct FileClassNodes {
  struct Node {
    const Str* qualified;
    size_t id_hash;  // StringHash of the node's id
  };
  const Str* path = nullptr;
  std::vector<Node> nodes;
  // The non-empty extends lists, by position in `nodes` (few nodes have
  // one: the nodes of a large tree stay small).
  std::vector<std::pair<uint32_t, const Array*>> extends;
  std::exception_ptr failed;
};
// Moves every share's class-like nodes out, file by file in walk order.
std::vector<FileClassNodes> take_class_nodes(SymbolShares& shares);
SymbolTables fill_symbol_tables(SymbolShares&& shares, const Spread& spread = {});
// The number of class-like nodes (neither callables nor style rules, at any
// depth) of the shares' files: at most as many class ids.
size_t class_node_count(const SymbolShares& shares);

// The same without the tying of out-of-line definitions, which reads only the
// class table of these and writes `nodes` and `members_by_parent_and_name`
// (`_associate_cpp_out_of_line`): it may run beside readers of the rest.
SymbolTables build_symbol_tables(const Array& results, const Spread& spread = {});

}  // namespace sorvo::cartograph2::resolution
