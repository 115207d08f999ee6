// The syntax check of a file just written: the host's compiler for python
// source (plus its embedded web fragments), tree-sitter error nodes for every
// other language the language tables know. With the text from before the
// edit, non-python files and the fragments fail only on a kind of error that
// grew; without it the check is absolute.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvo::editor {

// The verdict for the file at abs_path: "ok", one line naming the first new
// parse problem, or nullopt when the file cannot be read or its suffix names
// no language. Runs through the module's big-stack wrapped `syntax_check`, as
// a host call of it would. Needs the GIL and an imported editor module. Host
// errors (UnicodeDecodeError for text that is not UTF-8) are thrown as
// PythonError with the error set.
std::optional<std::string> syntax_verdict(const std::string& abs_path, const std::string* before_text);

// The same check run inline on the calling thread. Needs the GIL.
std::optional<std::string> check_syntax(const std::string& abs_path, const std::string* before_text);
// As check_syntax; a baseline that is not checkable (a host text that cannot
// be encoded) tallies as clean.
std::optional<std::string> check_syntax_host(const std::string& abs_path, const std::string* before_text,
                                             bool before_checkable);

// The language key of a lower-case suffix with its dot ("" for none): the
// dialects table entry when not empty, else the web suffix table, else
// nullopt. Needs the GIL on the first call (loads the dialects table).
std::optional<std::string> native_language(std::string_view ext);

// The file name's last suffix (pathlib's rule), lower-cased.
std::string lower_suffix(std::string_view path);

// Error description of one error node.
inline constexpr std::string_view kMissing = "missing bracket/token";
inline constexpr std::string_view kUnexpected = "unexpected syntax";

// Counts per error key and the 1-based line of each key's first occurrence,
// in first-counted order.
template <class Key>
struct ErrorTally {
  struct Row {
    Key key;
    long long count;
    long long sample;
  };
  std::vector<Row> rows;
  void add(const Key& k, long long line) {
    for (Row& r : rows)
      if (r.key == k) {
        ++r.count;
        return;
      }
    rows.push_back({k, 1, line});
  }
  long long count(const Key& k) const {
    for (const Row& r : rows)
      if (r.key == k) return r.count;
    return 0;
  }
  // The first key counted more often here than in `before`.
  const Row* first_grown(const ErrorTally& before) const {
    for (const Row& r : rows)
      if (r.count > before.count(r.key)) return &r;
    return nullptr;
  }
};
using WebKey = std::pair<std::string, std::string>;  // (language, what)

// These run without the GIL. A text that cannot be checked (no grammar, a
// failed parse, a tree too deep to walk) counts as clean.
struct TsError {
  long long line;
  std::string what;
};
std::optional<TsError> treesitter_error(std::string_view language, std::string_view text);
ErrorTally<std::string> treesitter_error_counts(std::string_view language, std::string_view text);
ErrorTally<WebKey> web_error_counts(std::string_view python_text);

// The fragment kind's language key, or nullopt.
std::optional<std::string> web_kind_language(std::string_view kind);

// The two web tables as (from, language key) rows, in their order.
using LangRow = std::pair<std::string_view, std::string_view>;
std::vector<LangRow> web_kind_rows();
std::vector<LangRow> web_ext_rows();

}  // namespace sorvo::editor
