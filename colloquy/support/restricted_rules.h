// The restricted shell's rules: which program, which flags, which operands.
// Nothing here runs anything.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::colloquy {

inline constexpr const char* kShellMetacharPattern = "[;&|`<>\\n\\r]|\\$\\(";

struct DeniedFlags {
  std::set<std::u32string> short_letters;
  std::set<std::string> long_names;
};

const std::vector<std::string>& restricted_allowed_bins();  // ascending
const std::vector<std::pair<std::string, std::set<std::string>>>& restricted_denied_tokens();
// In table order; egrep and fgrep share grep's entry.
const std::vector<std::pair<std::string, DeniedFlags>>& restricted_denied_getopt();

// Shell-like splitting, exactly as the host's shlex.split (POSIX mode, no
// comments). On failure returns none and sets error to the tokeniser's message.
std::optional<std::vector<std::string>> shlex_split(std::string_view s, std::string& error);

// The host's os.path.realpath in its lenient form (links followed as far as the
// path exists). Throws ValueError on an embedded NUL.
std::string realpath_lenient(std::string_view path);
// posixpath.join of two parts.
std::string path_join(std::string_view a, std::string_view b);

// The GNU getopt reading of one token against a program's denied options.
bool flag_matches_denied(std::string_view tok, const std::set<std::u32string>& short_letters,
                         const std::set<std::string>& long_names);

// The verdict on one command line.
struct RestrictedVerdict {
  bool run = false;
  bool refused = false;      // when not run: refused (true) or bad input
  std::string error;         // when not run
  std::vector<std::string> argv;  // when run: the program and its arguments
};
RestrictedVerdict check_restricted(std::string_view root, std::string_view command);

// The host's PATH reduced to its absolute entries ("/usr/bin:/bin" when none).
std::string restricted_search_path(const char* host_path);

}  // namespace sorvo::colloquy
