// The run tools and what they read back: the recorded run turned into plain
// statements, and the order a response's edits of one file run in.
#pragma once
#include <Python.h>

#include "colloquy/tools/tool_call.h"

namespace sorvo::colloquy::tools {

// The ExecutionFacts of a recorded run; about: None, one text or a list of
// texts to filter by.
Ref execution_facts(PyObject* artifact, PyObject* about);

Ref execute_from(const ToolCall& c);
Ref check_last_execution(const ToolCall& c);

// (exec order, errors) for the (name, arguments) pairs of one response.
Ref bottom_up_edit_order(PyObject* index, PyObject* root, PyObject* calls);

}  // namespace sorvo::colloquy::tools
