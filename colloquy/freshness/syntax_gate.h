// The transactional half of an agent write: a write whose file stops parsing
// is undone on disk and in the live index, recorded in the rollback ledger,
// and answered with a retry receipt in place of the success receipt.
#pragma once
#include <Python.h>

namespace sorvo::freshness {

inline constexpr long REVERT_THRASH_CAP = 3;

// None when the verdict lets the write stand, else the retry receipt. New
// reference, or nullptr with the error set.
PyObject* syntax_gate(PyObject* session, PyObject* index, PyObject* root, PyObject* snapshots, PyObject* syntax,
                      PyObject* target, PyObject* tool_input, PyObject* before);

}  // namespace sorvo::freshness
