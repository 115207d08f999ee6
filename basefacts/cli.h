// The map base layer's command line.
#pragma once
#include <Python.h>

#include <string>

namespace sorvo::basefacts {

// The output path beside `raw`: its last suffix replaced by ".parsed.json".
std::string default_out_path(const std::string& raw);

// Runs the command on sys.argv; returns the exit status as a new int
// reference (argparse's own exits propagate as SystemExit), nullptr on error.
PyObject* main_entry(PyObject* module);

}  // namespace sorvo::basefacts
