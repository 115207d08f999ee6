// The host-facing side of the directory driver and the compiler's command
// line. Each function needs the GIL, returns a new reference, and returns
// nullptr with the Python error set on failure. Native work runs with the GIL
// released; host callbacks are called with it held.
#pragma once
#include <Python.h>

#include <string>
#include <vector>

namespace sorvo::cartograph2::pydriver {

// (status, payload): ("ok", record), ("no_grammar", None), ("data_blob", None)
// or ("parse_error", detail).
PyObject* classify_and_analyze(PyObject* path, PyObject* base);
// The same for many files at once, analysed on worker threads: a list of the
// (status, payload) pairs in the order of `paths` (file-system bytes).
PyObject* classify_and_analyze_many(const std::vector<std::string>& paths, const std::string& base);
PyObject* find_skipped_dirs(PyObject* target, PyObject* skip);
// `threads` as the driver takes it (0: one per core); tests pin it.
PyObject* analyze_directory(PyObject* target, PyObject* skip_dirs, PyObject* on_progress,
                            PyObject* pre_edge_transform, unsigned threads = 0);
// {"def_names": set, "member_names": set, "referenced": set, "language": str}
PyObject* file_coupling_meta(PyObject* record);

// The command line's compile step, meant to run on a big-stack thread:
// compiles `target` with the skip names and the call thinning options,
// serialises the map (indented when `pretty`), writes it to `out` when that
// is not None and returns (text or None, files, edges, unindexed rows).
PyObject* compile_map(PyObject* target, PyObject* skip, int dedupe_edges, int prune_caller, int pretty,
                      PyObject* out);

}  // namespace sorvo::cartograph2::pydriver
