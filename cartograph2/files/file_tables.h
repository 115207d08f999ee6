// C++ copies of the dialects tables that file analysis, the source-tree walk
// and import handling read. ensure_loaded() reads them once, with the GIL
// held; afterwards tables() is safe on any thread without the GIL.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/regex.h"

namespace sorvo::cartograph2 {

// One IMPORT_CONFIG row as read. Malformations are kept, not raised, so that
// they fail where the import code reads the faulty part (at call time).
struct ImportTargetsRow {
  bool has_targets = false;  // the row holds "targets"
  bool targets_pair = false;  // ... and it is a two-element pair
  std::string strategy;
  bool params_mapping = false;
  // "quoted"
  std::optional<bool> all;
  std::optional<std::string> pattern;
  std::shared_ptr<re::Regex> regex;  // null when the pattern is absent or did not compile
  std::string pattern_error;         // the compile error's message
  // "path"
  std::optional<std::vector<std::string>> prefixes;
  std::optional<std::string> suffix;
  bool alias_eq = false;
};

struct ImportConfigRow {
  ImportTargetsRow targets;
  std::optional<std::string> bindings;  // "python", "js", "rust" or another tag
};

struct FileTables {
  std::unordered_map<std::string, std::string> extension_to_language;
  std::unique_ptr<re::Regex> cpp_only_re;  // null when dialects has none
  bool cpp_only_stock = false;             // cpp_only_re is the stock pattern
  std::vector<std::string> default_skip_dirs;
  std::unordered_map<std::string, ImportConfigRow> import_config;
  std::unordered_set<std::string> implicit_this_langs;
  std::unordered_set<std::string> shared_namespace_langs;
  std::unordered_set<std::string> python_builtins;  // the host's builtins module
};

// Reads the tables from `dialects` (imported by name) the first time; later
// calls return at once. GIL held. Raises PythonError when dialects cannot be
// imported or a table has the wrong shape.
void ensure_files_tables_loaded();

// The loaded tables; throws std::logic_error before ensure_files_tables_loaded().
const FileTables& files_tables();

// The language key of a file name ("" when its extension has no entry): the
// extension is the text from the last dot, lower-cased; a name that only
// begins with a dot has none.
std::string language_for_filename(std::string_view file_name);
// The lower-cased extension with its dot, "" when there is none.
std::string file_extension_lower(std::string_view file_name);

// Translates re flags of a compiled host pattern to sorvo::re flags.
uint32_t re_flags_from_host(long host_flags);

}  // namespace sorvo::cartograph2
