/*
 * Judges a written file by its suffix and answers with ok, one error line, or nothing. check_impl
 * reads the file, then takes one of two paths: python goes to the host's compile and, given an
 * earlier text, on to its embedded fragments; other languages go to tree-sitter. Where an earlier
 * text exists, tree-sitter errors are tallied by key on both sides and the first key whose count
 * grew is reported. Python calls are made while the GIL is held, and the tree-sitter work runs
 * after it is released. syntax_verdict reaches the check through the editor module instead of
 * calling check_impl directly.
 */
#include "editor/syntax_check.h"

#include <Python.h>

#include <cstring>

#include "common/errors.h"
#include "common/grammar.h"
#include "common/pyconv.h"
#include "common/text.h"
#include "editor/error_walk.h"
#include "editor/text_file.h"
#include "pagehook/regions.h"

namespace sorvo::editor {

namespace {

using py::Ref;

constexpr std::pair<std::string_view, std::string_view> kWebExtLang[] = {
    {".css", "css"}, {".html", "html"}, {".htm", "html"}, {".js", "javascript"}, {".mjs", "javascript"},
    {".jsx", "javascript"},
};
constexpr std::pair<std::string_view, std::string_view> kWebKindLang[] = {
    {"css", "css"}, {"js", "javascript"}, {"html", "html"}};

// The dialects module, imported at the first lookup. Its table is read on
// every lookup, as the host would read it.
PyObject* g_dialects = nullptr;

// Looks the suffix up through the table's own get. The module reference is kept once loaded, but
// each lookup still calls into Python, so the GIL is required every time.
std::optional<std::string> dialects_language(std::string_view ext) {
  if (!g_dialects) {
    g_dialects = PyImport_ImportModule("dialects");
    if (!g_dialects) throw PythonError();
  }
  Ref table(PyObject_GetAttrString(g_dialects, "EXTENSION_TO_LANGUAGE"));
  table.check();
  Ref key(PyUnicode_DecodeUTF8(ext.data(), static_cast<Py_ssize_t>(ext.size()), "strict"));
  key.check();
  Ref getter(PyObject_GetAttrString(table.get(), "get"));
  getter.check();
  Ref value(PyObject_CallOneArg(getter.get(), key.get()));
  value.check();
  int truth = PyObject_IsTrue(value.get());
  if (truth < 0) throw PythonError();
  // None and an empty string both count as no entry, which lets native_language go on to the web
  // suffix table.
  if (!truth) return std::nullopt;
  if (!PyUnicode_Check(value.get())) {
    PyErr_Format(PyExc_TypeError, "EXTENSION_TO_LANGUAGE[%R] must be str", key.get());
    throw PythonError();
  }
  return py::str_utf8(value.get());
}

struct TsTree {
  using Node = TSNode;
  // A missing node carries the type of the token it stands for, so the comparison with ERROR would
  // not find it and it needs its own test. has_error, by contrast, answers for the whole subtree
  // of a node.
  bool is_error(const TSNode& n) const {
    return ts_node_is_missing(n) || std::strcmp(ts_node_type(n), "ERROR") == 0;
  }
  bool has_error(const TSNode& n) const { return ts_node_has_error(n); }
  template <class F>
  void each_child(const TSNode& n, F&& f) const {
    grammar::Cursor c(n);
    if (!ts_tree_cursor_goto_first_child(c.get())) return;
    do {
      if (f(ts_tree_cursor_current_node(c.get()))) return;
    } while (ts_tree_cursor_goto_next_sibling(c.get()));
  }
};

std::string_view what_of(TSNode n) { return ts_node_is_missing(n) ? kMissing : kUnexpected; }
long long line_of(TSNode n) { return static_cast<long long>(ts_node_start_point(n).row) + 1; }

// Parses, or nullptr when the text cannot be checked.
grammar::TreePtr parse_checked(std::string_view language, std::string_view text) {
  try {
    return grammar::parse(language, text);
  } catch (const RecursionLimitError&) {
    return nullptr;
  }
}

std::string line_text(long long n) { return " (line " + std::to_string(n) + ")"; }

// "SyntaxError: <message> (line <n>)" when the host's compiler rejects the
// text; nullopt when it compiles. Other compiler failures propagate.
std::optional<std::string> python_compile_error(const std::string& abs_path, std::string_view text) {
  std::string_view src = without_bom(text);
  Ref source(PyUnicode_DecodeUTF8(src.data(), static_cast<Py_ssize_t>(src.size()), "strict"));
  source.check();
  Ref filename(PyUnicode_DecodeFSDefaultAndSize(abs_path.data(), static_cast<Py_ssize_t>(abs_path.size())));
  filename.check();
  PyObject* builtins = PyEval_GetBuiltins();  // borrowed
  PyObject* compile = builtins ? PyDict_GetItemString(builtins, "compile") : nullptr;
  if (!compile) {
    PyErr_SetString(PyExc_RuntimeError, "the host's compile is unavailable");
    throw PythonError();
  }
  Ref code(PyObject_CallFunction(compile, "OOs", source.get(), filename.get(), "exec"));
  if (code) return std::nullopt;
  if (!PyErr_ExceptionMatches(PyExc_SyntaxError)) throw PythonError();
  PyObject *type, *value, *tb;
  // Fetching takes over the three references and clears the error; normalizing turns the value
  // into a real exception instance, without which msg and lineno could not be relied on as
  // attributes.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t(type), v(value), b(tb);
  // Each step runs only if the one before succeeded, so no further Python call is made with an
  // error pending, and a failure anywhere leaves line_s null for the single check below to throw.
  // A lineno of None prints as None.
  Ref msg(PyObject_GetAttrString(v.get(), "msg"));
  Ref lineno(msg ? PyObject_GetAttrString(v.get(), "lineno") : nullptr);
  Ref msg_s(lineno ? PyObject_Str(msg.get()) : nullptr);
  Ref line_s(msg_s ? PyObject_Str(lineno.get()) : nullptr);
  line_s.check();
  return "SyntaxError: " + py::str_utf8(msg_s.get()) + " (line " + py::str_utf8(line_s.get()) + ")";
}

// A python compile error is returned whether or not it was there before the edit, and without an
// earlier text the fragments are not looked at. In the tallied paths, 2 unexpected-syntax errors
// before and 3 now give an error line, while 2 and 2 give ok. The line shown is that of the key's
// first occurrence in the current text. If the baseline is not checkable, old stays empty and any
// current error counts as grown.
std::optional<std::string> check_impl(const std::string& abs_path, const std::string* before, bool before_checkable) {
  std::optional<std::string> text = read_text_file(abs_path);
  if (!text) return std::nullopt;
  std::string ext = lower_suffix(abs_path);
  if (ext == ".py") {
    if (auto err = python_compile_error(abs_path, *text)) return err;
    if (!before) return "ok";
    return py::without_gil([&]() -> std::string {
      ErrorTally<WebKey> now = web_error_counts(*text);
      if (now.rows.empty()) return "ok";
      ErrorTally<WebKey> old;
      if (before_checkable) old = web_error_counts(*before);
      const auto* grown = now.first_grown(old);
      if (!grown) return "ok";
      return "embedded " + grown->key.first + " " + grown->key.second + line_text(grown->sample);
    });
  }
  // Resolved before the GIL is released, since the lookup runs Python code.
  std::optional<std::string> lang = native_language(ext);
  if (!lang) return std::nullopt;
  return py::without_gil([&]() -> std::string {
    if (!before) {
      auto err = treesitter_error(*lang, *text);
      if (!err) return "ok";
      return *lang + " " + err->what + line_text(err->line);
    }
    ErrorTally<std::string> now = treesitter_error_counts(*lang, *text);
    if (now.rows.empty()) return "ok";
    ErrorTally<std::string> old;
    if (before_checkable) old = treesitter_error_counts(*lang, *before);
    const auto* grown = now.first_grown(old);
    if (!grown) return "ok";
    return *lang + " " + grown->key + line_text(grown->sample);
  });
}

}  // namespace

std::string lower_suffix(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A leading or trailing dot makes no suffix: .bashrc and "name." give an empty string, while
  // a.tar.GZ gives .gz.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  return text::lower(name.substr(dot));
}

std::optional<std::string> native_language(std::string_view ext) {
  if (auto lang = dialects_language(ext)) return lang;
  for (const auto& [e, l] : kWebExtLang)
    if (e == ext) return std::string(l);
  return std::nullopt;
}

std::vector<LangRow> web_kind_rows() { return {std::begin(kWebKindLang), std::end(kWebKindLang)}; }
std::vector<LangRow> web_ext_rows() { return {std::begin(kWebExtLang), std::end(kWebExtLang)}; }

std::optional<std::string> web_kind_language(std::string_view kind) {
  for (const auto& [k, l] : kWebKindLang)
    if (k == kind) return std::string(l);
  return std::nullopt;
}

std::optional<TsError> treesitter_error(std::string_view language, std::string_view text) {
  grammar::TreePtr tree = parse_checked(language, text);
  if (!tree) return std::nullopt;
  TSNode root = ts_tree_root_node(tree.get());
  // The root's flag covers the whole tree, so a text without errors skips the walk.
  if (!ts_node_has_error(root)) return std::nullopt;
  TsTree adapter;
  DepthGuard guard;
  try {
    auto node = first_error_node(adapter, root, guard);
    if (!node) return std::nullopt;
    return TsError{line_of(*node), std::string(what_of(*node))};
  } catch (const RecursionLimitError&) {
    return std::nullopt;
  }
}

ErrorTally<std::string> treesitter_error_counts(std::string_view language, std::string_view text) {
  ErrorTally<std::string> tally;
  grammar::TreePtr tree = parse_checked(language, text);
  if (!tree) return tally;
  TSNode root = ts_tree_root_node(tree.get());
  if (!ts_node_has_error(root)) return tally;
  TsTree adapter;
  DepthGuard guard;
  try {
    all_error_nodes(adapter, root, [&](const TSNode& n) { tally.add(std::string(what_of(n)), line_of(n)); }, guard);
  } catch (const RecursionLimitError&) {
    // A partial tally could not be compared fairly with the other text's counts, so what was
    // gathered before the depth limit is dropped.
    return {};
  }
  return tally;
}

ErrorTally<WebKey> web_error_counts(std::string_view python_text) {
  ErrorTally<WebKey> tally;
  std::vector<pagehook::EmbeddedRegion> regions;
  try {
    regions = pagehook::embedded_regions(python_text);
  } catch (...) {
    return tally;
  }
  for (const auto& r : regions) {
    std::optional<std::string> lang = web_kind_language(r.kind);
    if (!lang) continue;
    std::optional<TsError> err = treesitter_error(*lang, r.text);
    if (!err) continue;
    tally.add({*lang, err->what}, r.base_line + err->line);
  }
  return tally;
}

std::optional<std::string> check_syntax(const std::string& abs_path, const std::string* before_text) {
  return check_impl(abs_path, before_text, true);
}

std::optional<std::string> check_syntax_host(const std::string& abs_path, const std::string* before_text,
                                             bool before_checkable) {
  return check_impl(abs_path, before_text, before_checkable);
}

std::optional<std::string> syntax_verdict(const std::string& abs_path, const std::string* before_text) {
  Ref mod(PyImport_ImportModule("editor"));
  mod.check();
  Ref fn(PyObject_GetAttrString(mod.get(), "syntax_check"));
  fn.check();
  Ref path(PyUnicode_DecodeFSDefaultAndSize(abs_path.data(), static_cast<Py_ssize_t>(abs_path.size())));
  path.check();
  Ref before;
  if (before_text) {
    // The replace handler turns malformed bytes in the earlier text into U+FFFD, so they do not
    // raise here.
    before = Ref(PyUnicode_DecodeUTF8(before_text->data(), static_cast<Py_ssize_t>(before_text->size()), "replace"));
    before.check();
  } else {
    before = Ref::borrow(Py_None);
  }
  Ref result(PyObject_CallFunctionObjArgs(fn.get(), path.get(), before.get(), nullptr));
  result.check();
  if (result.get() == Py_None) return std::nullopt;
  if (!PyUnicode_Check(result.get())) {
    PyErr_SetString(PyExc_TypeError, "syntax_check returned a value that is not a str");
    throw PythonError();
  }
  return py::str_utf8(result.get());
}

}  // namespace sorvo::editor
