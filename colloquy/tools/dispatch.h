// run_index_tool and the dispatcher behind it (GIL held).
#pragma once
#include <Python.h>

#include <string_view>

#include "colloquy/tools/tool_call.h"

namespace sorvo::colloquy::tools {

using BranchFn = Ref (*)(const ToolCall&);

// New reference to the ToolResult; nullptr (error set) only for an interrupt
// or exit request, which must reach the host. session may be Py_None.
PyObject* run_index_tool(PyObject* index, PyObject* name, PyObject* tool_input, PyObject* session);
// The bare dispatch; raises (PythonError) what the frame converts.
PyObject* dispatch(PyObject* index, PyObject* name, PyObject* tool_input, PyObject* session);

// The run tools and the edit tools, or nullptr for a name that is not one.
BranchFn run_branch(std::string_view name);
BranchFn edit_branch(std::string_view name);

}  // namespace sorvo::colloquy::tools
