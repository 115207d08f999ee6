// The one place where the parse cache's non-JSON shapes (sets, tuples,
// pair- and triple-keyed maps) turn into JSON-safe records and back.
#pragma once
#include <Python.h>

namespace sorvo::freshness {

inline constexpr long INCREMENTAL_CACHE_VERSION = 3;

// The IncrementalCacheFile record of a parse cache; the input is unchanged.
// New reference, or nullptr with the error set.
PyObject* pack_incremental_cache(PyObject* parse_cache);
// A new parse cache, or None when anything in the record does not fit.
PyObject* unpack_incremental_cache(PyObject* data);

}  // namespace sorvo::freshness
