// The host-facing side of file analysis and imports: functions on Python
// objects for the module's bindings. Each needs the GIL, returns a new
// reference, and returns nullptr with the Python error set on failure.
// Native work runs with the GIL released.
#pragma once
#include <Python.h>

namespace sorvo::cartograph2::pyfiles {

// A FileAnalysis dict, or None for a file that is not analysed.
PyObject* analyze_file(PyObject* path, PyObject* base);

PyObject* load_ignore(PyObject* root);
// A lazy iterator; nothing is read before its first element is requested.
PyObject* iter_files(PyObject* target, PyObject* skip_dirs);

PyObject* parse_import_targets(PyObject* source, PyObject* language);
PyObject* parse_python_import(PyObject* source);
PyObject* parse_js_import(PyObject* source);
PyObject* parse_rust_import(PyObject* source);
PyObject* parse_js_brace(PyObject* brace);
// The name of the bindings parser for a language ("parse_js_import", ...),
// or None.
PyObject* import_bindings_parser_name(PyObject* language);

// Change the caller's records in place; return None.
PyObject* resolve_imports(PyObject* results);
PyObject* resolve_imports_one(PyObject* record, PyObject* by_path, PyObject* by_stem, PyObject* by_dir);

// New lists holding the caller's own call records.
PyObject* dedupe_calls_by_edge(PyObject* calls);
PyObject* dedupe_consecutive_calls_by_caller(PyObject* calls);

}  // namespace sorvo::cartograph2::pyfiles
