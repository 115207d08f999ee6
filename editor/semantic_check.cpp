/*
 * Reports the first error that an edit added to a file, leaving out those it had before.
 * semantic_errfn picks a checker for the language: a compiler row with its executable and build
 * context, or the Python linter when row is null. semantic_delta_check runs it on the edited file,
 * then on the earlier text, and compares the messages by count. nullopt covers both no new error
 * and a check that could not run, so callers must not read it as proof of success. The linter path
 * calls Python and needs the GIL.
 */
#include "editor/semantic_check.h"

#include <Python.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "common/errors.h"
#include "common/pyconv.h"
#include "editor/pure_path.h"
#include "editor/text_file.h"

namespace sorvo::editor {

namespace {

using py::Ref;

Ref editor_attr(const char* name) {
  Ref mod(PyImport_ImportModule("editor"));
  mod.check();
  Ref v(PyObject_GetAttrString(mod.get(), name));
  v.check();
  return v;
}

Ref fs_text(const std::string& p) {
  Ref s(PyUnicode_DecodeFSDefaultAndSize(p.data(), static_cast<Py_ssize_t>(p.size())));
  s.check();
  return s;
}

// `from pyflakes import api`, on every call: None in sys.modules makes it absent.
Ref load_linter() {
  Ref package(PyImport_ImportModule("pyflakes"));
  // The submodule is tried only after the package loaded, so no import runs with an error already
  // set.
  Ref api(package ? PyImport_ImportModule("pyflakes.api") : nullptr);
  if (!api) PyErr_Clear();
  return api;
}

// The linter over one text; nullopt when it cannot be loaded or its check raises.
std::optional<CheckerErrors> pyflakes_text(std::string_view text, const std::string& filename) {
  Ref api = load_linter();
  if (!api) return std::nullopt;
  std::string_view src = without_bom(text);
  Ref source(PyUnicode_DecodeUTF8(src.data(), static_cast<Py_ssize_t>(src.size()), "strict"));
  source.check();
  Ref name = fs_text(filename);
  Ref results(PyList_New(0));
  results.check();
  Ref collector_class = editor_attr("_Collector");
  Ref reporter(PyObject_CallOneArg(collector_class.get(), results.get()));
  reporter.check();
  Ref done(PyObject_CallMethod(api.get(), "check", "OOO", source.get(), name.get(), reporter.get()));
  // An exception inside the linter counts as no result, not as an error in the checked text.
  if (!done) {
    PyErr_Clear();
    return std::nullopt;
  }
  CheckerErrors out;
  for (Py_ssize_t i = 0, n = PyList_GET_SIZE(results.get()); i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(results.get(), i);
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) continue;
    long long line = PyLong_AsLongLong(PyTuple_GET_ITEM(item, 1));
    // -1 is also what a failed conversion returns, so PyErr_Occurred tells the two apart; an entry
    // whose line is not a usable integer is skipped.
    if (line == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      continue;
    }
    out.emplace_back(py::str_utf8(PyTuple_GET_ITEM(item, 0)), line);
  }
  return out;
}

// A fresh private directory from the host's tempfile, removed with its content
// when the guard goes; empty when it could not be made.
struct PrivateDir {
  std::string path;
  std::string file;
  // Copying is barred because two guards with one path would both delete the directory, the first
  // while the other still used it.
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  PrivateDir() {
    Ref tempfile(PyImport_ImportModule("tempfile"));
    Ref dir(tempfile ? PyObject_CallMethod(tempfile.get(), "mkdtemp", "(ss)", "", "sorvo_base_") : nullptr);
    if (!dir) {
      PyErr_Clear();
      return;
    }
    path = py::fs_bytes(dir.get());
  }
  ~PrivateDir() {
    if (!path.empty()) path::remove_tree(path);
  }
  // Writes the copy; false when it cannot be written.
  bool write(std::string_view name, std::string_view text) {
    if (path.empty()) return false;
    file = path::join(path, name);
    // O_EXCL makes the open fail if the name already exists, and mode 0600 keeps the copy readable
    // by its owner only.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      file.clear();
      return false;
    }
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      // A signal may interrupt the write before any byte is stored, so it is tried again. A short
      // write advances done, and the loop sends the rest.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    // close can report a delayed write error, so its result decides whether the copy counts as
    // written.
    return ::close(fd) == 0;
  }
};

// The earlier text's errors: the linter reads the text itself, a compiler a
// same-named copy compiled with the file's own build context.
std::optional<CheckerErrors> baseline_errors(const Checker& c, const std::string& abs_path,
                                             const std::string& before) {
  if (!c.row) return pyflakes_text(before, abs_path);
  std::string file = path::normalize(abs_path);
  // Must outlive run_checker below, since its destructor deletes the copy being compiled.
  PrivateDir dir;
  if (!dir.write(path::name(file), before)) return std::nullopt;
  return run_checker(c, dir.file);
}

}  // namespace

std::optional<CheckerErrors> pyflakes_errors(const std::string& abs_path) {
  if (!load_linter()) return std::nullopt;
  std::optional<std::string> text = read_text_file(abs_path);
  if (!text) return std::nullopt;
  return pyflakes_text(*text, abs_path);
}

std::optional<Checker> semantic_errfn(const std::string& abs_path, std::string_view lang) {
  if (const CompilerLang* row = compiler_lang(lang)) {
    std::vector<std::string> names(row->exe.begin(), row->exe.end());
    std::optional<std::string> exe = find_exe(names);
    if (!exe) return std::nullopt;
    std::optional<BuildContext> ctx = build_context(*row, abs_path);
    if (!ctx) return std::nullopt;
    return Checker{std::string(row->label), row, *exe, std::move(*ctx)};
  }
  // The null row marks the linter for run_checker and baseline_errors, which then use neither exe
  // nor ctx.
  if (lang == "python") return Checker{"python", nullptr, {}, {}};
  return std::nullopt;
}

std::optional<CheckerErrors> run_checker(const Checker& c, const std::string& path) {
  if (!c.row) return pyflakes_errors(path);
  return compile_errors(c.exe, compile_spec(*c.row), path, c.ctx, compile_timeout_s());
}

std::optional<std::string> semantic_delta_check(const std::string& abs_path, std::string_view lang,
                                                const std::string* before_text) {
  if (!before_text) return std::nullopt;
  std::optional<Checker> checker = semantic_errfn(abs_path, lang);
  if (!checker) return std::nullopt;
  std::optional<CheckerErrors> after = run_checker(*checker, abs_path);
  // With no errors after the edit none can be new, so the baseline run is spared.
  if (!after || after->empty()) return std::nullopt;
  if (!read_text_file(abs_path)) return std::nullopt;
  std::optional<CheckerErrors> baseline = baseline_errors(*checker, abs_path, *before_text);
  if (!baseline) return std::nullopt;
  // Messages are matched by text and count, without line numbers, because an edit shifts the lines
  // below it.
  std::map<std::string, long long> old_counts, running;
  for (const auto& e : *baseline) ++old_counts[e.first];
  for (const auto& [msg, line] : *after) {
    long long seen = ++running[msg];
    auto it = old_counts.find(msg);
    // If the earlier text gave a message once and the edited file gives it twice, the first has
    // seen 1 and passes, and the second has seen 2 and is reported with its line. A message absent
    // from the baseline is reported at its first occurrence.
    if (seen > (it == old_counts.end() ? 0 : it->second))
      return checker->label + " error: " + msg + " (line " + std::to_string(line) + ")";
  }
  return std::nullopt;
}

}  // namespace sorvo::editor
