// The calls of a record in its Value form (as the host gives it) turned into
// the rows the passes read, and the marks of the call pass put back.
#pragma once
#include "cartograph2/files/call_rows.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// One row per call, in order, taking the calls' members. KeyError on a call
// without caller, callee or line; TypeError when caller or callee is no
// string or line no integer.
FileCalls call_rows_of(Array&& calls);

// Moves `calls` out of the record (KeyError when absent, TypeError when no
// list) into rows.
FileCalls take_call_rows(Value& record);

// Sets on calls[i] the `resolved` or `ambiguous` mark the call pass gave
// row i.
void put_call_marks(const FileCalls& rows, Array& calls);

}  // namespace sorvo::cartograph2::resolution
