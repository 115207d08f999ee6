// Import resolution: completes every ImportRecord of an analysed set with
// `resolved` (the analysed files it names, sorted, distinct) and
// `local_intent` (its syntax proves an in-repository target).
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/value.h"

namespace sorvo::cartograph2 {

extern const std::vector<std::string> IMPORT_EXT_CANDIDATES;  // the 15 suffixes, in order

// The lookup maps over one analysed set (root-relative "/" paths).
struct ImportMaps {
  std::unordered_set<std::string> by_path;
  std::unordered_map<std::string, std::vector<std::string>> by_stem;  // stem -> paths, input order
  std::unordered_map<std::string, std::vector<std::string>> by_dir;   // dir ("" at root) -> paths
  // Derived from by_path: last component -> paths (for the C/C++ fallback).
  std::unordered_map<std::string, std::vector<std::string>> by_name;
};

// Builds all four maps from the paths in input order (duplicates kept in the
// list maps, as a pass over the records would).
ImportMaps build_import_maps(const std::vector<std::string>& paths);
// Completes by_name from by_path (for callers that fill the first three).
void index_import_names(ImportMaps& maps);

struct ImportResolution {
  std::vector<std::string> resolved;  // sorted, distinct
  bool local_intent = false;
};

// One statement of the file at `path` (root-relative) in `language`.
// Needs ensure_files_tables_loaded(); safe without the GIL.
ImportResolution resolve_import(std::string_view source, std::string_view language, std::string_view path,
                                const ImportMaps& maps);

// On FileAnalysis records (Value objects): writes `resolved` and
// `local_intent` on every ImportRecord, in place. A record without `path`,
// `language` or `imports`, or an import without `source`, raises
// sorvo::KeyError; records before it keep their new values.
void resolve_imports_one(Object& record, const ImportMaps& maps);
void resolve_imports(Array& results);
// The same with the records completed by each(n, work), which calls work(i)
// once for every i < n (for example spread over threads) and rethrows the
// failure of the lowest i; records other than the failing one may then hold
// their new values.
void resolve_imports(Array& results, const std::function<void(size_t n, const std::function<void(size_t i)>& work)>& each);

// The language family the stem and last-component rules stay within, from a
// language key, or from a path's extension ("" when it has no language).
std::string_view language_family(std::string_view language);
std::string path_family(std::string_view path);

}  // namespace sorvo::cartograph2
