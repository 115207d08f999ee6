// One file's coupling metadata, from its own pristine analysis only: the names
// it contributes to name-keyed resolution, the members it declares and the
// identifier tokens its resolution could consume. The incremental update
// compares these between versions to find the files a change reaches.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>

#include "cartograph2/resolution/ordered.h"
#include "common/value.h"

namespace sorvo::cartograph2::driver {

using NameSet = std::unordered_set<std::string, resolution::StringHash, std::equal_to<>>;

struct CouplingMeta {
  NameSet def_names;     // "fn:" / "cls:" / "mod:" + name
  NameSet member_names;  // owner id + "|" + name
  NameSet referenced;    // identifier tokens
  std::string language;
};

// The record is read, never changed. KeyError when it lacks `path` or a
// structure node lacks name, qualified_name, type or children; the working
// keys may be missing.
CouplingMeta file_coupling_meta(const Value& record);

// Appends every identifier token of `text` ([A-Za-z_][A-Za-z0-9_]*, scanned
// left to right without overlap) to `out`.
void add_ident_tokens(std::string_view text, NameSet& out);

}  // namespace sorvo::cartograph2::driver
