// Reading the module or path references an import statement names, from its
// raw text, by the strategy its language's IMPORT_CONFIG row gives.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::cartograph2 {

// Targets in statement order, duplicates kept; empty when nothing is
// recognised or the language has no row. Table faults raise: KeyError for a
// missing "targets" or parameter, ValueError for a malformed pair, a pattern
// that does not compile, or a first-match pattern without a group.
// Needs ensure_files_tables_loaded(); safe without the GIL.
std::vector<std::string> parse_import_targets(std::string_view source, std::string_view language);

}  // namespace sorvo::cartograph2
