// The semantic delta check of one edited file: its analyzer (a compiler, or
// the pyflakes linter for python) over the current text and, only when that
// finds errors, over the text before the edits; the first error whose message
// occurs more often now is the verdict. The earlier text is analysed as a
// same-named copy in a private temporary directory, never in the user's file.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "editor/compile_check.h"

namespace sorvo::editor {

// An analyzer fixed for one file: a compiler with its path and build context,
// or the linter.
struct Checker {
  std::string label;                     // "c++", "c", "java" or "python"
  const CompilerLang* row = nullptr;     // nullptr for the linter
  std::string exe;
  BuildContext ctx;
};

// Everything below needs the GIL; host errors (UnicodeDecodeError) are thrown
// as PythonError.

// nullopt when the language has no analyzer or none is available here.
std::optional<Checker> semantic_errfn(const std::string& abs_path, std::string_view lang);
// The checker's errors for the file at path, or nullopt when it cannot be judged.
std::optional<CheckerErrors> run_checker(const Checker& c, const std::string& path);

// The linter's counted errors of the file, or nullopt when the linter cannot
// be loaded, the file cannot be read or the check fails.
std::optional<CheckerErrors> pyflakes_errors(const std::string& abs_path);

// "<label> error: <msg> (line <n>)" or nullopt. before_text nullptr: nothing
// to compare with; "" stands for an empty or absent earlier file.
std::optional<std::string> semantic_delta_check(const std::string& abs_path, std::string_view lang,
                                                const std::string* before_text);

}  // namespace sorvo::editor
