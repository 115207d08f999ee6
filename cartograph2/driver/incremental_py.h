// The host-facing side of the incremental update. The state is a plain dict
// of per-file dicts in the forms the agent's cache converts (sets, tuples,
// pair- and triple-keyed dicts). Each function needs the GIL, returns a new
// reference, and returns nullptr with the Python error set on failure.
#pragma once
#include <Python.h>

#include <vector>

#include "cartograph2/driver/incremental_update.h"

namespace sorvo::cartograph2::pyincremental {

// {"meta": {}, "frag": {}, "post": {}, "import_sig": {}, "ancestry_raw": {},
// "instance_frag": {}}, new maps on every call.
PyObject* incremental_state();

// Updates `state` in place and returns the map core (schema .. third_party).
// The core shares no mutable object with the state or the pristine records.
// The pristine records change only in their imports' resolved/local_intent.
PyObject* incremental_apply(PyObject* state, PyObject* ordered_paths, PyObject* pristine_by_path, PyObject* changed,
                            PyObject* deleted, PyObject* root_str);

// For tests: the whole-project tables the latest update kept, and the lean
// records (walk order) they stand for; tables is nullptr when there are none.
struct KeptTables {
  const incremental::ProjectTables* tables = nullptr;
  std::vector<const Value*> leans;
};
KeptTables kept_tables();

}  // namespace sorvo::cartograph2::pyincremental
