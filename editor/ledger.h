// The rollback ledger: one numbered, descriptive step per write, kept as one
// indented JSON document in the project's data directory.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/value.h"
#include "editor/create_delete.h"

namespace sorvo::editor {

inline constexpr const char* kLedgerName = "rollback_ledger.json";

// The steps of the ledger file at path; empty when it is missing, unreadable
// or malformed.
Array ledger_load(const std::string& path);

// Appends a step for entry and returns its number; a malformed ledger is
// first moved aside (see set_aside_name) and numbering starts again at 1.
long long ledger_append(const std::string& path, Object entry, FsFailure& failure);

// Marks as rolled back the newest `count` unmarked steps, or, with
// `numbers`, exactly the steps with those numbers; rewrites the file.
void ledger_mark(const std::string& path, long long count, const std::optional<std::vector<long long>>& numbers,
                 FsFailure& failure);

// The document's bytes: json.dumps({"steps": steps}, indent=1).
std::string ledger_bytes(const Array& steps);

}  // namespace sorvo::editor
