// The syntax extractors' language tables: a C++ copy of the dialects tables,
// read once with the GIL, then compiled per grammar into symbol and field-id
// lookups so the walks never compare type names against sets.
#pragma once
#include <tree_sitter/api.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/regex.h"

typedef struct _object PyObject;

namespace sorvo::cartograph2::syntax {

// Reads the tables from the `dialects` module unless already read. GIL held.
// Raises PythonError when dialects cannot be imported or a table is missing.
void ensure_loaded();
// Replaces the tables with those read (by attribute) from `ns`. GIL held.
// Extractors already running keep the tables they started with.
void load_from(PyObject* ns);

using NameSet = std::unordered_set<std::string>;

// Membership by node symbol. Every symbol whose name is in the set counts,
// anonymous ones included (a table names types, not symbols).
class SymSet {
 public:
  SymSet() = default;
  SymSet(const TSLanguage* lang, const NameSet& names);
  bool has(TSSymbol s) const { return s < bits_.size() && bits_[s]; }
  bool has(TSNode n) const { return has(ts_node_symbol(n)); }
  // One byte per symbol of the grammar, nonzero for a member.
  const std::vector<uint8_t>& bits() const { return bits_; }
  // Adds the symbols of `o`.
  void add(const SymSet& o);

 private:
  std::vector<uint8_t> bits_;
};


// Field ids of the field names fixed in the extractors (0 where the grammar
// has no such field, which makes every lookup come back empty).
struct FixedFields {
  TSFieldId alias, arguments, argument, body, constructor, declarator, field, function, left, method, name,
      object, operand, operator_, parameters, source, type, value;
};

// ---- String-level rows, as read -----------------------------------------
template <class T>
using Opt = std::optional<T>;

struct SelfMemberRow {
  Opt<std::string> member, object_field, field_field;
  Opt<NameSet> self_names;
};

struct CallImportRow {
  Opt<std::string> call, callee_field;
  Opt<NameSet> names;
};

struct MentionRow {
  bool empty = true;
  std::string missing;  // first required key the row lacks ("" when complete)
  NameSet imports, skip_subtree, fn, fn_type_nodes, klass, receiver_skip, read_leaf, param_containers,
      bind_leaf_extra, assign, for_types, store_patterns, store_reset;
  Opt<std::string> klass_body_field, member_object_field, member_strip_re;
  std::string member, call, call_callee_field, assign_target_field, declarator, declarator_target_field,
      for_target_field, shorthand_read;
  std::vector<std::string> param_fields;
  std::vector<std::pair<std::string, std::string>> bind_stmt, catch_fields;
  std::shared_ptr<const re::Regex> strip;  // compiled member_strip_re
};

struct RawTables {
  std::map<std::string, std::string> call_node_types;
  std::map<std::string, NameSet> constructor_call_node_types;
  NameSet argument_container, call_body_container, callee_opaque, comment, flow_full, flow_header, assignment,
      augmented, functionish, unpack_target, unpack_leaf, rhs_unwrap, rhs_first_child, namespace_decl;
  std::vector<std::string> assign_target_fields, assign_value_fields;
  std::map<std::string, std::string> unpack_value_field, rhs_kind;
  std::map<std::string, SelfMemberRow> self_member;
  std::map<std::string, std::pair<std::string, std::string>> receiver_method;  // empty pair: no rule
  std::map<std::string, MentionRow> mention;
  NameSet require_langs;
  std::map<std::string, CallImportRow> call_import;
  std::map<std::string, std::string> statement_import;
};

// ---- Compiled per grammar --------------------------------------------------
struct Lang {
  const TSLanguage* lang = nullptr;
  FixedFields f{};
  SymSet argument_container, call_body_container, callee_opaque, comment, flow_full, flow_header, assignment,
      augmented, functionish, unpack_target, unpack_leaf, rhs_unwrap, rhs_first_child, namespace_decl;
  // Type names fixed in the extractors.
  SymSet string_node, super_node, declaration_node, case_clause_node;
  std::vector<TSFieldId> assign_target_fields, assign_value_fields;
  // By symbol: whether _UNPACK_VALUE_FIELD names a non-empty field, and its id.
  std::vector<uint8_t> unpack_has;
  std::vector<TSFieldId> unpack_field;
  std::vector<const std::string*> rhs_kind;  // by symbol; nullptr: "expr"
  TSFieldId field_id(std::string_view name) const;
};

struct CompiledSelfMember {
  const SelfMemberRow* raw;
  SymSet member;
  TSFieldId object_field = 0, field_field = 0;
};

struct CompiledMention {
  const MentionRow* raw;
  SymSet imports, skip_subtree, fn, fn_type_nodes, klass, receiver_skip, read_leaf, param_containers, assign,
      for_types, store_patterns, store_reset, member, call, shorthand_read, declarator, bind_leaf;
  TSFieldId klass_body = 0, member_object = 0, call_callee = 0, assign_target = 0, declarator_target = 0,
            for_target = 0;
  bool has_member_object = false, has_declarator = false, has_for_target = false, has_shorthand = false;
  std::vector<TSFieldId> param_fields;
  std::vector<TSFieldId> bind_stmt_field, catch_field;  // by symbol, 0: not listed
  std::vector<uint8_t> bind_stmt_has, catch_has;
};

struct CompiledCallImport {
  const CallImportRow* raw;
  SymSet call;
  TSFieldId callee = 0;
};

// The rows of one language key, compiled for the tree's grammar.
struct LangRows {
  bool has_call_type = false;
  SymSet call_type;
  bool ctor_listed = false;  // the key's constructor-call set is non-empty
  SymSet ctor_types;
  Opt<CompiledSelfMember> self_member;
  bool has_receiver = false;
  SymSet receiver_method;
  TSFieldId receiver_field = 0;
  Opt<CompiledMention> mention;  // absent: no row or an empty row
  bool require = false;
  Opt<CompiledCallImport> call_import;
  bool has_statement_import = false;
  SymSet statement_import;
};

class Tables {
 public:
  explicit Tables(RawTables raw) : raw_(std::move(raw)) {}
  const RawTables& raw() const { return raw_; }
  const Lang& lang(const TSLanguage* l) const;
  const LangRows& rows(const TSLanguage* l, std::string_view key) const;

 private:
  RawTables raw_;
  mutable std::mutex mu_;
  mutable std::map<const TSLanguage*, std::unique_ptr<Lang>> langs_;
  mutable std::map<std::pair<const TSLanguage*, std::string>, std::unique_ptr<LangRows>> rows_;
};

// The current tables; throws std::logic_error when they were never read.
std::shared_ptr<const Tables> current();

}  // namespace sorvo::cartograph2::syntax
