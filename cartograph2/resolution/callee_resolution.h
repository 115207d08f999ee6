// Callee resolution: the evidence ladder that settles which in-repository
// symbol one call site denotes, or leaves it unresolved and hands back the
// candidates that no evidence could choose between.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cartograph2/resolution/class_ancestry.h"
#include "cartograph2/resolution/import_tables.h"
#include "cartograph2/resolution/include_graph.h"
#include "cartograph2/resolution/instance_types.h"
#include "cartograph2/resolution/name_table.h"
#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/overloads.h"
#include "cartograph2/resolution/symbol_indexes.h"

namespace sorvo::cartograph2::resolution {

using NodesTable = decltype(SymbolTables::nodes);
using MembersTable = decltype(SymbolTables::members_by_parent_and_name);
using StaticIds = decltype(SymbolTables::static_ids);
using FileAliases = OrderedMap<std::string, std::string>;  // one file's alias -> file path
using FileBindings = OrderedMap<std::string, Binding>;     // one file's local name -> binding
using NameSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
// Names held elsewhere (a record's, a query's), for the caller's sets.
using NameViewSet = std::unordered_set<std::string_view>;
// Lists of parameter names as a record holds them: a run of pointers held
// by the caller.
struct ParamLists {
  const Array* const* first = nullptr;
  const Array* const* last = nullptr;
  const Array* const* begin() const { return first; }
  const Array* const* end() const { return last; }
};

// Results of scans over one name's candidates that depend only on the tables
// of one pass; a memo must not outlive or be shared across table sets.
struct CalleeMemo {
  // ruby class name -> every candidate shares one qualified name
  std::unordered_map<std::string, bool, StringHash, std::equal_to<>> reopened;
  // (family "|" class name, member path) -> members found on the several
  // classes of that name in that language family
  std::unordered_map<PairKey, std::vector<SymbolId>, PairHash, PairEq> members_on_namesakes;
  // bare name -> its callables hold one that a bare call may not take by
  // name alone (a go method, a header's macro)
  std::unordered_map<std::string, bool, StringHash, std::equal_to<>> has_unnamable;
};

// What the ladder reads about the calling scope alone, the same for every
// call the scope makes; each fact is looked up on first use. Holds views of
// the id and the tables it is made with, which must outlive it.
class CallerScope {
 public:
  using Vars = OrderedMap<std::string, std::vector<TypeInterval>>;
  // A container of the caller (itself first) up to its file's module scope,
  // and whether it is a class.
  struct Container {
    std::string_view id;
    bool is_class;
    size_t id_hash;  // StringHash of id: a member key's hash is made from it
  };

  // `caller_held`, when given, is the node table's own text of the caller's
  // id (NodeTable::held): its parent is then found by its place.
  // `caller_hash`, when given, is StringHash of the caller's id.
  CallerScope(std::string_view caller_id, std::string_view file_path, const NodesTable* nodes,
              const ClassIds* class_ids, const InstanceTypeTable* instance_of,
              const SymbolId* caller_held = nullptr, std::optional<size_t> caller_hash = std::nullopt)
      : caller_id_(caller_id), file_(file_path), nodes_(nodes), class_ids_(class_ids), instance_of_(instance_of),
        caller_held_(caller_held), caller_hash_(caller_hash) {}

  // The caller's parent id, or nullptr.
  const SymbolId* parent();
  // The nearest class at or above the parent, at most 50 parent steps away
  // (needs class ids).
  const SymbolId* nearest_class();
  std::span<const Container> containers();
  // The caller's variables with constructed types, or nullptr (needs the
  // instance table).
  const Vars* vars();
  // id is the module scope of the caller's file.
  bool is_module_scope(std::string_view id) const {
    return id_in_file(id, file_) && id.substr(file_.size() + 2) == "<module>";
  }

 private:
  const SymbolId* parent_of(std::string_view id) const;

  std::string_view caller_id_, file_;
  const NodesTable* nodes_;
  const ClassIds* class_ids_;
  const InstanceTypeTable* instance_of_;
  const SymbolId* caller_held_;
  std::optional<size_t> caller_hash_;
  size_t caller_hash() {
    if (!caller_hash_) caller_hash_ = StringHash{}(caller_id_);
    return *caller_hash_;
  }
  bool have_parent_ = false, have_class_ = false, have_containers_ = false, have_vars_ = false;
  const SymbolId* parent_ = nullptr;
  const SymbolId* class_ = nullptr;
  // Most callers sit a few containers deep: those are held inline, a
  // deeper chain spills into the vector.
  static constexpr size_t kInlineContainers = 4;
  Container near_[kInlineContainers];
  size_t n_near_ = 0;
  std::vector<Container> containers_;
  const Vars* vars_ = nullptr;
};

// What the loaded language tables say of the caller's language, looked up
// once for all the calls of a file.
struct LanguageFacts {
  bool implicit_this = false;     // IMPLICIT_THIS_LANGS holds it
  bool shared_namespace = false;  // SHARED_NAMESPACE_LANGS holds it
  // The languages the rungs single out.
  bool go = false, ruby = false, java = false, rust = false;
  std::string_view family;  // language_family: a view of the language given, or a static text
  static LanguageFacts of(std::string_view language);
};

// The ladder's arguments. The first six are required; a null optional table
// behaves like an empty one, except `class_ids`, `instance_of`, `line` and
// `ambiguous_out`, whose absence switches rungs off (see resolve_callee).
struct CalleeArgs {
  std::string_view callee;     // the callee path, identifiers joined with "."
  std::string_view file_path;  // the calling file's path
  std::string_view caller_id;  // the calling scope's id
  const NodesTable* nodes = nullptr;
  const NameTable* top_level_by_name = nullptr;
  const MembersTable* members_by_parent_and_name = nullptr;
  const FileAliases* module_aliases = nullptr;
  const NameTable* top_level_classes = nullptr;
  const FileBindings* name_bindings = nullptr;
  const ClassIds* class_ids = nullptr;
  const ClassBases* class_bases = nullptr;
  std::optional<int64_t> line;
  const InstanceTypeTable* instance_of = nullptr;
  std::string_view language;
  std::vector<SymbolId>* ambiguous_out = nullptr;  // receives the candidates of a collision
  const StaticIds* static_ids = nullptr;
  const NameViewSet* caller_locals = nullptr;  // names the calling scope assigns
  // Or those names as the keys of the scope's definitions map (a small one,
  // scanned rather than copied into a set).
  const Object* caller_local_defs = nullptr;
  // Or the keys of a larger such map, indexed.
  const KeyIndex* caller_local_index = nullptr;
  const NameViewSet* caller_params = nullptr;  // the calling function's parameter names
  // Or the lists they are in (texts among them are names).
  const ParamLists* caller_param_lists = nullptr;
  // Names that stay external unless the file itself defines them (a python
  // file's host builtins, when no wildcard import may bring in a namesake).
  const std::unordered_set<std::string>* builtins = nullptr;
  // A c or c++ caller: the files its file reaches through its includes.
  const IncludeReach* include_reach = nullptr;
  // A caller with overloads in its language: the overloads of every member
  // and the call's argument count (nullopt: unknown), which picks the one
  // that fits among those of a class-chain hit.
  const OverloadTable* overloads = nullptr;
  std::optional<size_t> arg_count;
  // Or, set, the count is that of these args (call_arg_count), worked out
  // only where a chain hit has overloads to pick from.
  bool count_args = false;
  const Value* args = nullptr;
  CalleeMemo* memo = nullptr;              // optional; never changes a result
  const LanguageFacts* language_facts = nullptr;  // optional: those of `language`
  // Optional: the facts of caller_id in these tables, kept from one call of
  // the scope to the next.
  CallerScope* scope = nullptr;
  // Optional: file_path with its hash, made once for the file's calls.
  const NameTable::Probe* file_probe = nullptr;
};

// The one in-repository target proven for the call, or nullopt. Appends the
// candidate ids to `ambiguous_out` when it stops on a collision or on an
// internal-linkage function of another file. Reads IMPLICIT_THIS_LANGS and
// SHARED_NAMESPACE_LANGS from the loaded language tables.
std::optional<SymbolId> resolve_callee(const CalleeArgs& args);
// The same target as held by the tables the args name (nullptr: none), for
// a caller that copies it only where it keeps it.
const SymbolId* resolve_callee_in_tables(const CalleeArgs& args);

// The kind in the uid tag of an id's last component ("Method", "Macro"...);
// empty when the id carries no tag.
std::string_view kind_of_id(std::string_view id);

// The bare name of an id: after the last "::", after the last ".", untagged.
std::string bare_name_of_id(std::string_view id);

// The language family (language_family) of the file an id lies in, as its
// file name's extension gives it; empty when the extension has no language.
// Needs the language tables loaded.
std::string family_of_id(std::string_view id);

}  // namespace sorvo::cartograph2::resolution
