// The code map's inheritance table: one {subclass, base} row per resolved
// base, declaration links left out.
#pragma once
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

Array build_inheritance_edges(const Array& results);

}  // namespace sorvo::cartograph2::resolution
