// The code-map compiler's directory driver: one predicate that decides for a
// file whether it is analysed (and why not), the directories a walk leaves
// out, and the batch pipeline that assembles the MapArtifact.
#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/files/call_rows.h"
#include "common/value.h"

namespace sorvo::cartograph2::driver {

inline constexpr size_t OTHER_FILES_MAX = 300;   // unindexed rows kept (and other_files before its marker)
inline constexpr size_t SKIPPED_DIRS_MAX = 50;   // skipped directories reported
inline constexpr size_t PARSE_ERROR_DETAIL_MAX = 160;  // code points of a "parse_error" detail
inline constexpr int64_t MAP_SCHEMA = 3;

enum class Status { Ok, NoGrammar, DataBlob, ParseError };
std::string_view status_name(Status s);  // "ok", "no_grammar", "data_blob", "parse_error"

// An AnalysisOutcome: the record for Ok, the detail text for ParseError.
struct Outcome {
  Status status = Status::NoGrammar;
  std::optional<Object> record;
  std::optional<FileCalls> calls;  // the record's calls, when held apart
  std::string detail;
};

// Turns the failure of one file's analysis into its "kind: message" text
// (uncut). It may rethrow what must not be swallowed (an interrupt).
using ErrorDescriber = std::function<std::string(std::exception_ptr)>;
// Host-free names for the engine's own error types (RecursionError, ...).
std::string native_error_detail(std::exception_ptr e);
// The detail as stored: its first PARSE_ERROR_DETAIL_MAX code points.
std::string cut_detail(std::string_view detail);

// `path` and `base` are file-system paths; the analysis tables must be
// loaded (ensure_analysis_tables_loaded). Safe without the GIL when
// `describe` is.
Outcome classify_and_analyze(std::string_view path, std::string_view base, const ErrorDescriber& describe);

// The same with the failure kept instead of described (a ParseError outcome
// with an empty detail and `failure` set), for threads that must not call
// the describer. Never throws; safe on any thread.
struct PendingOutcome {
  Outcome outcome;
  std::exception_ptr failure;
};
// With `calls_apart` an Ok outcome's record holds no `calls`: they are in
// `calls`.
PendingOutcome classify_deferred(std::string_view path, std::string_view base, bool calls_apart = false) noexcept;

// The directories under `target` that a walk with this skip set (plus the
// target's ignore file) leaves out: root-relative "/" paths, the first
// SKIPPED_DIRS_MAX met top-down, then sorted. Never enters a skipped
// directory or a link. Throws IgnoreFileDecodeError as the walk does.
std::vector<std::string> find_skipped_dirs(std::string_view target, const std::vector<std::string>& skip);

// A resolved target as the pipeline takes it.
struct Target {
  std::string path;       // resolved absolute path (file-system bytes)
  bool is_dir = false;
  std::string base;       // `path` when a directory, else its parent
  std::string root_text;  // the base directory's text form (UTF-8), the artifact's `root`
};

struct Hooks {
  // After each walked file: (done, total). May throw to end the run.
  std::function<void(size_t, size_t)> on_progress;
  // After import resolution, before the call pass; changes the records in place.
  std::function<void(Array&)> pre_edge_transform;
  // Then, on every record's calls: one call per (caller, callee) pair, and
  // the first of each run of calls by one caller, in that order.
  bool thin_by_edge = false, thin_by_caller = false;
  ErrorDescriber describe = native_error_detail;
  // Threads analysing files and running the per-file parts of the global
  // passes; 0 picks one per available core (capped). The map and the
  // progress calls are those of a sequential run whatever the number: files
  // are taken in walk order, reported in walk order and their shares of a
  // pass joined in walk order.
  unsigned threads = 0;
};

// The MapArtifact, keys in their fixed order. `skip_dirs` nullopt means
// DEFAULT_SKIP_DIRS. Failures of the walk, a pass or a hook propagate.
Object analyze_directory(const Target& target, const std::optional<std::vector<std::string>>& skip_dirs,
                         const Hooks& hooks);

// The number of rows the artifact's `unindexed` holds (0 without the key).
size_t unindexed_rows(const Object& artifact);

}  // namespace sorvo::cartograph2::driver
