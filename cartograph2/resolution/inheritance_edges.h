// The code map's inheritance table: one {subclass, base} row per resolved
// base, declaration links left out.
#pragma once
#include "cartograph2/resolution/class_ancestry.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

Array build_inheritance_edges(const Array& results);
// The rows of ancestry tables already built.
Array inheritance_rows(const ClassBases& class_bases, const MergedLinks& merged_links);

}  // namespace sorvo::cartograph2::resolution
