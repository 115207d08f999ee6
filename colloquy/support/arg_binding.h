// Lines up a call site's argument text with the callee's parameter names.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/regex.h"

namespace sorvo::colloquy {

inline constexpr const char* kKwargPattern = "^([A-Za-z_]\\w*)\\s*=(?!=)\\s*(.*)$";
inline constexpr const char* kKwargColonPattern = "^([A-Za-z_]\\w*)\\s*:(?!:)\\s*(.*)$";

// The language -> separator table, copied from the dialects module once.
void set_kwarg_separators(std::vector<std::pair<std::string, std::string>> table);

// Produces (parameter or "*" or "#N", argument text) pairs one at a time, so a
// caller may stop early. Parameters that the call site does not supply produce
// nothing.
class ArgBinder {
 public:
  ArgBinder(std::string_view arg_text, std::vector<std::string> params, std::string_view language);
  std::optional<std::pair<std::string, std::string>> next();

 private:
  std::vector<std::string> args_;
  std::vector<std::string> params_;
  const re::Regex* kwarg_;
  size_t at_ = 0;
  size_t positional_ = 0;
};

}  // namespace sorvo::colloquy
