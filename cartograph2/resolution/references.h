// "Holds" relations: which scope mentions which in-repository symbol without
// calling it, resolved on the evidence the call ladder accepts (module
// aliases, named imports, the mentioning file, one declaration project-wide).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cartograph2/resolution/call_tables.h"
#include "cartograph2/resolution/ordered.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// file path -> the names the file binds at module level, with an index from
// (language family, name) to the files of that family that bind it.
class ModuleDefNames {
 public:
  ModuleDefNames() = default;
  // Every record's "<module>" definitions (an empty set when it has none).
  explicit ModuleDefNames(const Array& results);
  // Sets one file's names (replacing an earlier set of that file); `language`
  // is the file's language key.
  void set_file(const std::string& path, std::string_view language, const Object* module_defs);
  // set_file with a record's path, language and "<module>" definitions.
  void set_record(const Value& r);

  bool binds(std::string_view path, std::string_view name) const;
  // How many files of the language family bind `name`, and the first of them
  // in file order.
  size_t count_binding(std::string_view name, std::string_view family, const std::string** first) const;
  // The same answer by a scan of every file, for checking the index.
  size_t count_binding_by_scan(std::string_view name, std::string_view family, const std::string** first) const;

 private:
  using Names = std::unordered_set<std::string, StringHash, std::equal_to<>>;
  struct File {
    std::string family;
    Names names;
  };
  static std::string index_key(std::string_view family, std::string_view name);
  OrderedMap<std::string, File> files_;
  // family "|" name -> positions in files_ of the files that bind it, ascending
  std::unordered_map<std::string, std::vector<size_t>, StringHash, std::equal_to<>> by_name_;
};

struct RefKey {
  std::string scope, symbol, kind;
  bool operator==(const RefKey&) const = default;
};
struct RefView {
  std::string_view scope, symbol, kind;
  bool operator==(const RefView&) const = default;
};
// Looked up by RefView without building strings.
template <>
struct DefaultHashing<RefKey> {
  static RefView v(const RefKey& k) { return {k.scope, k.symbol, k.kind}; }
  static const RefView& v(const RefView& k) { return k; }
  struct Hash {
    template <class K>
    size_t operator()(const K& key) const noexcept {
      const RefView& k = v(key);
      size_t h = std::hash<std::string_view>{}(k.scope);
      h = h * 31 + std::hash<std::string_view>{}(k.symbol);
      return h * 31 + std::hash<std::string_view>{}(k.kind);
    }
  };
  struct Eq {
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept { return v(a) == v(b); }
  };
};

using ReferenceFragment = OrderedMap<RefKey, std::vector<int64_t>>;

// One record's fragment; removes `mentions` from it. The project-wide rung
// only counts declarations of the record's language family. `scan` answers
// it by scanning the candidate lists and every file instead of the indexes
// (the two must agree; tests compare them).
ReferenceFragment _resolve_references_for_file(Value& f, const ResolutionTables& T,
                                               const ModuleDefNames& module_def_names,
                                               bool scan = false);

// Merges a fragment into the run's map (a repeated key is replaced).
void merge_reference_fragment(ReferenceFragment& into, ReferenceFragment&& fragment);

// The ReferenceEdge rows {scope, symbol, kind, sites}, sorted by key, sites
// distinct and ascending (each key's lines are sorted in place).
Array reference_rows_of(ReferenceFragment&& refs);
// The same leaving `refs` as it is.
Array reference_rows_of(const ReferenceFragment& refs);

// The batch pass; removes `mentions` from every record. Needs the language
// tables loaded (the tables bundle reads the bindings parsers).
Array resolve_references(Array& results);
// The same against tables already built from `results`.
Array resolve_references(Array& results, const ResolutionTables& T);

}  // namespace sorvo::cartograph2::resolution
