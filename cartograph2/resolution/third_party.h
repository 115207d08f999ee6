// The external dependency surface: the import statements that named no
// analysed file and carry no local intent, the outside libraries the code
// calls most, and the local-intent imports that found no target.
#pragma once
#include <cstddef>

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
Object build_third_party(const Array& results, const Object& external_calls);

}  // namespace sorvo::cartograph2::resolution
