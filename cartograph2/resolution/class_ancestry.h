// Class ancestry: each class-like declaration's in-repository bases, resolved
// on evidence only (same file, the file's named import, the one class of that
// name in the language family, then one hop through a module-level alias).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cartograph2/resolution/import_tables.h"
#include "cartograph2/resolution/name_table.h"
#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"
#include "cartograph2/resolution/spread.h"
#include "cartograph2/resolution/symbol_indexes.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

using ClassIds = OrderedSet<SymbolId>;  // first-seen order
struct RawExtends {
  std::string path;                // the declaring record's path
  std::vector<std::string> bases;  // base texts as written
};
using RawExtendsTable = OrderedMap<SymbolId, RawExtends>;
using ClassBases = OrderedMap<SymbolId, std::vector<SymbolId>>;
using MergedLinks = OrderedSet<PairKey>;  // (class id, link partner), in the order appended

// record path -> the record's "<module>" definitions (name -> DefEntry list);
// the pointers refer into the records, which must outlive the map.
using ModuleDefs = std::unordered_map<std::string, const Object*, StringHash, std::equal_to<>>;
// record path -> record language.
using FileLanguages = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Adds one record's class ids and its non-empty extends lists.
void _collect_raw_extends(const Value& f, ClassIds& class_ids, RawExtendsTable& raw);

// A base text reduced to the bare name the class tables are keyed by
// (nn.Module -> Module, Base<T> -> Base, ns::Base<int> -> Base).
std::string _bare(std::string_view text);

ModuleDefs module_defs_of(const Array& results);
FileLanguages file_languages_of(const Array& results);

// resolve_base: reads the tables it was made over at every call (they must
// outlive it and hold still while it is used).
class AncestryResolver {
 public:
  AncestryResolver(const NameTable& top_level_classes, const NameBindings& name_bindings,
                   const ModuleDefs& module_defs, const FileLanguages& languages)
      : classes_(top_level_classes), bindings_(name_bindings), module_defs_(module_defs), languages_(languages) {}

  // resolve_base: the class that a base text of class `self_id`, declared in
  // `file_path`, denotes. A class is never its own base: `self_id` is no
  // candidate on any rung. The unique rung only counts classes of the
  // language family of `file_path` (as `languages` gives it; a file it lacks
  // gets no unique match).
  std::optional<SymbolId> operator()(std::string_view name, std::string_view file_path,
                                     std::string_view self_id) const;
  // The rungs, for the class named by a bare name in one file.
  const SymbolId* _class_named(std::string_view simple, std::string_view file_path, std::string_view self_id) const;
  std::optional<SymbolId> _alias_base(std::string_view simple, std::string_view file_path,
                                      std::string_view self_id) const;

 private:
  const NameTable& classes_;
  const NameBindings& bindings_;
  const ModuleDefs& module_defs_;
  const FileLanguages& languages_;
};

AncestryResolver _make_ancestry_resolver(const NameTable& top_level_classes, const NameBindings& name_bindings,
                                         const ModuleDefs& module_defs, const FileLanguages& languages);

struct ClassAncestry {
  ClassIds class_ids;
  ClassBases class_bases;
  MergedLinks merged_links;
};

ClassAncestry build_class_ancestry(const Array& results, const NameTable& top_level_classes,
                                   const NameBindings& name_bindings);

// build_class_ancestry in two steps: the first reads only the records, so it
// can run beside the building of the tables the second reads.
struct RawAncestry {
  ClassIds class_ids;
  RawExtendsTable raw;
};
// The files are read on `spread`'s workers; `classes`, when known, is the
// number of class-like nodes they hold (room is made for as many ids).
RawAncestry collect_class_ancestry(const Array& results, const Spread& spread = {}, size_t classes = 0);
// The same from the class-like nodes the symbol shares met (their failures
// rethrown where the walk of the records would meet them).
RawAncestry collect_class_ancestry(std::vector<FileClassNodes>&& files, const Spread& spread = {},
                                   size_t classes = 0);
ClassAncestry finish_class_ancestry(RawAncestry&& collected, const Array& results, const NameTable& top_level_classes,
                                    const NameBindings& name_bindings);
// The same with the records' module definitions and languages read ahead.
ClassAncestry finish_class_ancestry(RawAncestry&& collected, const Array& results, const NameTable& top_level_classes,
                                    const NameBindings& name_bindings, const ModuleDefs& module_defs,
                                    const FileLanguages& languages);

}  // namespace sorvo::cartograph2::resolution
