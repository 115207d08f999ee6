/*
 * Splits a call's argument text at top level and pairs the pieces with parameter names on demand.
 * The constructor chooses the keyword pattern by language and drops a leading receiver; next()
 * then walks the arguments with two counters, one for the pieces read and one for the positional
 * ones. The separator table is shared by all binders and has to be filled before one is
 * constructed.
 */
#include "colloquy/support/arg_binding.h"

#include <map>

#include "basefacts/args_split.h"
#include "common/text.h"

namespace sorvo::colloquy {

namespace {

std::map<std::string, std::string, std::less<>>& separators() {
  static std::map<std::string, std::string, std::less<>> table;
  return table;
}

const re::Regex& kwarg_re() {
  static const re::Regex r(kKwargPattern, re::DOTALL);
  return r;
}

const re::Regex& kwarg_colon_re() {
  static const re::Regex r(kKwargColonPattern, re::DOTALL);
  return r;
}

}  // namespace

void set_kwarg_separators(std::vector<std::pair<std::string, std::string>> table) {
  auto& t = separators();
  t.clear();
  for (auto& [k, v] : table) t[std::move(k)] = std::move(v);
}

ArgBinder::ArgBinder(std::string_view arg_text, std::vector<std::string> params, std::string_view language)
    : args_(basefacts::split_top_level_args(arg_text)), params_(std::move(params)) {
  const auto& t = separators();
  auto it = t.find(language);
  // A language that is not in the table, or has another separator, uses the "=" pattern.
  kwarg_ = (it != t.end() && it->second == ":") ? &kwarg_colon_re() : &kwarg_re();
  if (!params_.empty()) {
    std::string_view first = params_.front();
    // Cuts off a default value, so "self=None" is still recognised as the receiver.
    first = text::strip(first.substr(0, first.find('=')));
    // A method's call site never passes its receiver.
    if (first == "self" || first == "cls") params_.erase(params_.begin());
  }
}

std::optional<std::pair<std::string, std::string>> ArgBinder::next() {
  while (at_ < args_.size()) {
    std::string_view arg = text::strip(args_[at_++]);
    if (arg.empty()) continue;
    if (auto m = kwarg_->match(arg)) {
      // An arrow (`x => ...`) is a positional lambda, not the keyword x.
      size_t sep = arg.find('=', static_cast<size_t>(m->end(1)));
      // The pattern rules out "==" but lets "=>" through, so the character after the separator is
      // checked here.
      bool arrow = kwarg_ == &kwarg_re() && sep + 1 < arg.size() && arg[sep + 1] == '>';
      if (!arrow) return std::make_pair(std::string(m->group(1)), std::string(text::strip(m->group(2))));
    }
    // A spread argument may fill several parameters, so it is reported under "*" and does not
    // advance the position.
    if (arg.front() == '*') return std::make_pair(std::string("*"), std::string(arg));
    // Keyword arguments do not use up a position. With the single parameter a, "1, k=2, 3" gives
    // a=1, k=2 and then "#1" for the 3.
    size_t pos = positional_++;
    if (pos < params_.size()) return std::make_pair(params_[pos], std::string(arg));
    return std::make_pair("#" + std::to_string(pos), std::string(arg));
  }
  return std::nullopt;
}

}  // namespace sorvo::colloquy
