// The whole-project passes of a batch compile, in their fixed order:
// references, call edges, inheritance, external calls, scope tables, then the
// third-party summary. The order matters: the external-call pass reads the
// marks the call pass leaves and the scope definitions the scope pass removes.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cartograph2/files/call_rows.h"
#include "common/value.h"

namespace sorvo::cartograph2::driver {

struct GlobalTables {
  Array edges;
  Array references;
  Array inheritance;
  Object external_calls;
  Object defs;
  Object flow;
  Value third_party;
};

// Runs every pass over the records, which end up holding only their
// FileRecord keys. The per-file parts run on `threads` threads (0: one per
// available core, capped); the tables are those of a sequential run whatever
// the number. Safe without the GIL.
GlobalTables run_global_passes(Array& records, unsigned threads = 0);
// The same with the calls of records[i] held apart in held[i] (a record
// whose entry is empty or missing holds its own `calls`).
using HeldCalls = std::vector<std::optional<FileCalls>>;
GlobalTables run_global_passes(Array& records, HeldCalls held, unsigned threads);

// The artifact's `other_files` for the paths of the walked files not analysed.
Array other_files(const std::vector<std::string>& paths);

}  // namespace sorvo::cartograph2::driver
