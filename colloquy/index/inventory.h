// What lies beside and around the code map: directory and dependency
// listings, unresolved call sites, the regex search over file text and the
// queries over the lazily built web anchor map. All take and give host
// records (GIL held on entry; the search releases it while it reads files).
#pragma once
#include <Python.h>

#include <string>

#include "colloquy/index/code_index.h"

namespace sorvo::colloquy::index {

inline constexpr long long kGrepMaxMatches = 1000;
inline constexpr long long kGrepTimeLimitS = 30;
inline constexpr long long kListFilesMax = 200;

// A constant of the colloquy module as it stands now (the host may rebind it).
Ref module_constant(const char* name);

// The web anchor map, scanned once per index with its stat cache.
Ref markup(CodeIndex& ix);
Ref markup_list_files(CodeIndex& ix);
Ref markup_find_anchor(CodeIndex& ix, PyObject* query);
Ref markup_get_definition(CodeIndex& ix, PyObject* name);

Ref grep(CodeIndex& ix, PyObject* pattern, PyObject* path, PyObject* context, PyObject* multiline);

Ref list_files(const CodeIndex& ix, PyObject* path);
Ref list_dependencies(const CodeIndex& ix, PyObject* name);
Ref list_unlisted_files(const CodeIndex& ix);

// The fixed lead note of unresolved call sites, tool names aliased once.
const std::string& unresolved_note();
Ref list_unresolved_calls(const CodeIndex& ix, PyObject* name);

}  // namespace sorvo::colloquy::index
