// pathlib's answers for plain str paths, given through os alone: the command
// line and the driver need a handful of them, and importing pathlib (with
// urllib.parse, fnmatch, ...) costs more than a small run. Each function
// gives up (nullopt) rather than guess where pathlib would raise; the caller
// then asks pathlib itself, so errors stay the host's own.
#pragma once
#include <Python.h>

#include <optional>
#include <string>

#include "common/pyconv.h"

namespace sorvo::cartograph2::pydriver {

// str(pathlib.PurePosixPath(text)) for a str: empty and "." parts dropped,
// a root of exactly two slashes kept (more become one), "." for nothing.
// Throws PythonError when the host fails.
py::Ref posix_path_text(PyObject* text);

// Path(text).exists() for a str; nullopt where pathlib would raise or the
// text holds a NUL.
std::optional<bool> plain_path_exists(PyObject* text);

// Path(target).resolve(), whether that is a directory, and the directory a
// run is rooted at (the path itself, or its parent), as pathlib gives them.
struct ResolvedPath {
  py::Ref resolved;
  py::Ref base;
  bool is_dir = false;
};

// For a str target; nullopt where pathlib would raise (a symlink loop, a
// path it may not stat, a NUL).
std::optional<ResolvedPath> resolve_plain_path(PyObject* target);

}  // namespace sorvo::cartograph2::pydriver
