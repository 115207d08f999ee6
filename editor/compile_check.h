// Compiler checks of one C, C++ or Java file: the compiler found on PATH, the
// file's project root and build context, and one compile that produces no
// output into an ordered list of (message, line) errors.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvo::editor {

inline constexpr std::string_view kGccDiag = R"(:(?P<line>\d+):\d+:\s*(?:fatal\s+)?error:\s*(?P<msg>.+))";
inline constexpr std::string_view kJavacDiag = R"(:(?P<line>\d+):\s*error:\s*(?P<msg>.+))";
inline constexpr std::string_view kPkgRe = R"(^\s*package\s+([\w.]+)\s*;)";  // multi-line
inline constexpr std::string_view kCppSrcExt[] = {".c", ".cc", ".cpp", ".cxx", ".c++", ".cp"};

enum class ContextKind { Cpp, Java };

// A row of the compiled-language table.
struct CompilerLang {
  std::string_view key;
  std::vector<std::string_view> exe;
  std::optional<std::string_view> std_flag;
  std::string_view diag;
  ContextKind context;
  std::string_view label;
};
// Rows in the order "cpp", "c", "java".
const std::vector<CompilerLang>& compiler_langs();
const CompilerLang* compiler_lang(std::string_view key);

// (message, 1-based line).
using CheckerError = std::pair<std::string, long long>;
using CheckerErrors = std::vector<CheckerError>;

// Extra arguments and the working directory of one file's compile.
struct BuildContext {
  std::vector<std::string> args;
  std::string cwd;
};

// The first name found as an executable regular file in an absolute entry of
// PATH (an empty, "." or relative entry would search the working directory).
std::optional<std::string> find_exe(const std::vector<std::string>& names);

// The nearest directory at or above `start` (a directory, else its parent)
// holding a ".git" entry, examining at most 50; else that first directory.
std::string repo_root(std::string_view start);

// nullopt for a suffix that is not compiled on its own.
std::optional<BuildContext> cpp_context(const std::string& abs_path);
// nullopt for a suffix other than ".java" or an unreadable file. Needs the
// GIL: text that is not UTF-8 raises the host's UnicodeDecodeError.
std::optional<BuildContext> java_context(const std::string& abs_path);
// The row's build context for the file.
std::optional<BuildContext> build_context(const CompilerLang& row, const std::string& abs_path);

// What one compile needs of a table row.
struct CompileSpec {
  bool java = false;
  std::optional<std::string> std_flag;
  std::string diag_pattern;
  uint32_t diag_flags = 0;  // common/regex.h flags
};
CompileSpec compile_spec(const CompilerLang& row);

// The errors of one compile in output order (empty: the file compiles clean),
// or nullopt when the compile cannot be evaluated (no start, a crash inside
// the run, the time limit, a failure without a recognisable error line).
// Needs the GIL (the class directory of a Java compile comes from the host's
// tempfile, whose failure propagates as PythonError); released while the
// compiler runs.
std::optional<CheckerErrors> compile_errors(const std::string& exe, const CompileSpec& spec,
                                            const std::string& abs_path, const BuildContext& ctx,
                                            double timeout_s);

// The module's `_COMPILE_TIMEOUT_S`, read on each call. Needs the GIL.
double compile_timeout_s();

}  // namespace sorvo::editor
