// The external dependency surface: the import statements that named no
// analysed file and carry no local intent, the outside libraries the code
// calls most, and the local-intent imports that found no target.
#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/resolution/spread.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// Caps of the three lists (the module start-up binds the same values on the
// host module).
inline constexpr size_t THIRD_PARTY_IMPORTS_MAX = 60;
inline constexpr size_t THIRD_PARTY_LIBS_MAX = 40;
inline constexpr size_t UNRESOLVED_IMPORTS_MAX = 60;

// The ThirdPartySummary {imports, libraries, unresolved_imports}, each key
// only when its list is non-empty. Reads the records' imports and the
// external-call table (scope id -> ExternalCall list); changes neither.
// Reads both spread over `spread`'s workers.
Object build_third_party(const Array& results, const Object& external_calls, const Spread& spread = {});

// The same in two halves, for a caller that reads the imports beside other
// work: the distinct external statements (views into the records, valid
// while they are not changed) and the first unresolved rows.
struct ThirdPartyImportsRead {
  std::set<std::string_view> external;
  Array unresolved;
};
ThirdPartyImportsRead read_third_party_imports(const Array& results, const Spread& spread = {});
Object build_third_party(ThirdPartyImportsRead&& imports, const Object& external_calls, const Spread& spread = {});

// The same summary from its parts, for a caller that keeps each file's share
// across compiles.
struct ThirdPartyImports {
  std::vector<std::string> external;  // sources of the external statements
  Array unresolved;                   // the file's unresolved-import rows
};
// One record's share (its `path` and `imports`).
ThirdPartyImports third_party_imports_of(const Value& record);
// The call roots one external-call list counts: the text before the first
// "." of each dotted name whose kind is neither "unknown" nor "unresolved".
std::vector<std::string> third_party_call_roots(const Value& entries);
// `imports`: every record's share in walk order; `call_roots`: the roots of
// each list of the merged external-call table.
Object third_party_summary(const std::vector<const ThirdPartyImports*>& imports,
                           const std::vector<const std::vector<std::string>*>& call_roots);

}  // namespace sorvo::cartograph2::resolution
