// Regular expressions written for Python's re (str patterns), run by PCRE2 in
// UTF + UCP mode with JIT and match limits. Offsets are byte offsets into the
// UTF-8 subject.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace sorvo::re {

enum Flags : uint32_t {
  IGNORECASE = 1,
  MULTILINE = 2,
  DOTALL = 4,
  VERBOSE = 8,
  ASCII = 16,
};

// A pattern that does not compile; the message reads like re.error's.
struct PatternError : sorvo::ValueError { using sorvo::ValueError::ValueError; };
// The match or depth limit was reached (catastrophic backtracking).
struct MatchLimitError : std::runtime_error { using std::runtime_error::runtime_error; };

class Match {
 public:
  std::string_view subject;
  // (start, end) byte offsets per group; (-1, -1) when the group did not take part.
  std::vector<std::pair<long, long>> spans;
  const std::vector<std::string>* names = nullptr;  // group names by index ("" for unnamed)

  long start(size_t g = 0) const { return spans[g].first; }
  long end(size_t g = 0) const { return spans[g].second; }
  bool has(size_t g) const { return g < spans.size() && spans[g].first >= 0; }
  std::string_view group(size_t g = 0) const;  // empty when the group did not take part
  std::string_view group(std::string_view name) const;
  bool has(std::string_view name) const;
  size_t group_count() const { return spans.size() - 1; }
};

class Regex {
 public:
  explicit Regex(std::string_view pattern, uint32_t flags = 0);  // throws PatternError
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  std::optional<Match> search(std::string_view subject, size_t pos = 0) const;
  std::optional<Match> match(std::string_view subject, size_t pos = 0) const;      // anchored at pos
  std::optional<Match> fullmatch(std::string_view subject, size_t pos = 0) const;  // anchored both ends
  // re.finditer: non-overlapping matches left to right, empty matches allowed as re does.
  void finditer(std::string_view subject, const std::function<bool(const Match&)>& each) const;
  std::vector<Match> findall(std::string_view subject) const;
  // re.sub with a template replacement (\1, \g<1>, \g<name>, \n and other escapes).
  std::string sub(std::string_view repl, std::string_view subject, size_t count = 0) const;
  std::string sub(const std::function<std::string(const Match&)>& repl, std::string_view subject,
                  size_t count = 0) const;
  std::vector<std::string> split(std::string_view subject, size_t maxsplit = 0) const;

  const std::string& pattern() const;
  size_t group_count() const;
  long group_index(std::string_view name) const;  // -1 when absent

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// re.escape
std::string escape(std::string_view s);

}  // namespace sorvo::re
