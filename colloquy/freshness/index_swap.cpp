/*
 * Builds a new CodeIndex, carries the old index's markup_cache over to it, and only then stores it
 * on the session, so a failure on the way leaves the session with its former index. One entry
 * analyses the project first; the other starts from a map it is given.
 */
#include "colloquy/freshness/index_swap.h"

#include "colloquy/freshness/guard.h"
#include "colloquy/freshness/py_help.h"

namespace sorvo::freshness {

namespace {

Ref build_index(PyObject* data, PyObject* source_root) {
  Ref cls = module_attr("colloquy", "CodeIndex");
  return check(PyObject_CallFunctionObjArgs(cls.get(), data, source_root, nullptr));
}

}  // namespace

PyObject* reindex_after_write(PyObject* session, PyObject* index, PyObject* root) {
  return guarded([&]() -> PyObject* {
    // The module's entry, so the re-analysis runs on its big-stack thread.
    Ref analyze = module_attr("colloquy", "_incremental_analyze");
    Ref data = check(PyObject_CallFunctionObjArgs(analyze.get(), session, root, nullptr));
    Ref fresh = build_index(data.get(), attr_or_none(index, "source_root").get());
    // The cache object itself is handed over, not a copy, so the old and new index share it.
    if (index != Py_None) set_attr(fresh.get(), "markup_cache", check(PyObject_GetAttrString(index, "markup_cache")).get());
    if (session != Py_None) set_attr(session, "index", fresh.get());
    return fresh.release();
  });
}

PyObject* restore_index(PyObject* session, PyObject* source_root, PyObject* raw) {
  return guarded([&]() -> PyObject* {
    Ref restored = build_index(raw, source_root);
    if (session != Py_None) {
      // No old index is passed in here, so the cache comes from the one the session holds now.
      Ref current = attr_or_none(session, "index");
      if (current.get() != Py_None)
        set_attr(restored.get(), "markup_cache", check(PyObject_GetAttrString(current.get(), "markup_cache")).get());
      set_attr(session, "index", restored.get());
    }
    return restored.release();
  });
}

}  // namespace sorvo::freshness
