// The pagehook command line.
#pragma once

#include <Python.h>

namespace sorvo::pagehook {

// Parses sys.argv with the host's argparse (usage errors raise SystemExit(2)),
// writes the web anchor map and prints the summary. Returns the exit status
// as a new int reference, or nullptr with a Python error set.
PyObject* main_entry(PyObject* module);

}  // namespace sorvo::pagehook
