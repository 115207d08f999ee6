// The two cache files in the per-project data directory, each one cipher
// envelope: the checkpointed parse cache and the kickoff answer. Loading is
// best-effort (any failure is a miss); saving drops every file-system
// failure silently. Each function returns a new reference, or nullptr with
// the error set.
#pragma once
#include <Python.h>

#include <functional>
#include <string>

namespace sorvo::freshness {

inline constexpr const char* INCREMENTAL_CACHE_NAME = "incremental_cache.json";
inline constexpr long INCREMENTAL_CACHE_SAVE_INTERVAL_S = 900;
inline constexpr const char* ORIENTATION_CACHE_NAME = "orientation_cache.json";

PyObject* incremental_cache_path(PyObject* root);
PyObject* save_incremental_cache(PyObject* session);
PyObject* load_incremental_cache(PyObject* root);
PyObject* maybe_save_incremental_cache(PyObject* session);

PyObject* orientation_cache_path(PyObject* root);
PyObject* load_orientation_cache(PyObject* root, PyObject* model, PyObject* sig);
PyObject* save_orientation_cache(PyObject* root, PyObject* model, PyObject* sig, PyObject* answer,
                                 PyObject* selection);

// Test probe: when set, called with the temporary and final paths before
// the rename; a non-zero result fails the rename with that errno.
std::function<int(const std::string&, const std::string&)>& rename_probe();

}  // namespace sorvo::freshness
