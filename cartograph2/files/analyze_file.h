// The per-file analysis: one source file to one FileAnalysis record.
#pragma once
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cartograph2/files/call_rows.h"
#include "common/value.h"

namespace sorvo::cartograph2 {

inline constexpr size_t MAX_ANALYZED_LINE = 10000;  // longer lines mark a data blob
inline constexpr size_t BODY_MAX_PER_SCOPE = 40;    // flow lines kept per scope

// The file could not be read; the binding raises the host's OSError for it.
struct FileReadError : std::runtime_error {
  FileReadError(int err, std::string path) : std::runtime_error(path), err(err), path(std::move(path)) {}
  int err;
  std::string path;
  // The OSError subclass the host raises for err ("FileNotFoundError", ...).
  const char* host_type_name() const;
  // str() of that error: "[Errno 2] No such file or directory: 'x.py'".
  std::string host_message() const;
};

// A FileAnalysis with keys path, language, line_count, imports, structure,
// calls, mentions, _scope_defs, _scope_flow, _recv_scopes, _static_fns, then
// _impl_types and docstring when non-empty; nullopt for a file without a
// language or with a line longer than MAX_ANALYZED_LINE. `path` is a
// file-system path (bytes); with a non-empty `base` the recorded path is its
// lexical relative to base with "/" separators (sorvo::ValueError when it does
// not lie under it), otherwise `path` itself. Every other failure propagates.
// Needs the dialects tables of files, syntax and declarations loaded
// (ensure_analysis_tables_loaded(), GIL held); then safe without the GIL.
// With `calls_apart` the record holds no `calls`: its calls go there as rows.
std::optional<Object> analyze_file(std::string_view path, std::optional<std::string_view> base = std::nullopt,
                                   FileCalls* calls_apart = nullptr);

// The same on bytes already read.
std::optional<Object> analyze_source(std::string_view path, std::optional<std::string_view> base,
                                     std::string_view bytes, FileCalls* calls_apart = nullptr);

// Reads every table analyze_file needs. GIL held; idempotent.
void ensure_analysis_tables_loaded();

}  // namespace sorvo::cartograph2
