// Links between the declarations of one logical type (a ruby class reopened
// in several files, a rust impl block in another file than its type), so a
// class-chain lookup finds a member in any of them.
#pragma once
#include "cartograph2/resolution/class_ancestry.h"

namespace sorvo::cartograph2::resolution {

// Appends link partners after the declared bases in `class_bases` (never an
// id a list already holds) and returns the pairs appended by this call.
MergedLinks _merge_ancestry_links(const Array& results, const ClassIds& class_ids, ClassBases& class_bases,
                                  const NameTable& top_level_classes);

}  // namespace sorvo::cartograph2::resolution
