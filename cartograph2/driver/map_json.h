// The map's compact JSON text, written from several threads: each table is
// cut into runs of elements dumped into their own buffers and joined in
// order, so the text is that of one json dump of the whole artifact.
#pragma once
#include <string>

#include "common/json.h"
#include "common/value.h"

namespace sorvo::cartograph2::driver {

// `opt` must be compact (no indent); the artifact is emptied as it is
// written, so the tree and its text are never both whole in memory.
std::string dump_map(Object&& art, const json::DumpOptions& opt, unsigned threads);

}  // namespace sorvo::cartograph2::driver
