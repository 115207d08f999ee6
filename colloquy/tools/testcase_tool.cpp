// execute_generated_testcase: a model-written repro run under the call tracer.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/tools/branches.h"
#include "common/errors.h"
#include "common/text.h"

namespace sorvo::colloquy::tools {

namespace {

// Turns a piece of Python text into a temporary script, runs it through runprobe against the
// session's configured root, and condenses the result for the model. The file exists only around
// the run, and everything afterwards works from the returned record. Observed calls are reported
// only if their path and name match a symbol of the index. To make that comparison work, the
// symbol paths go through runprobe's own _norm_path. Nothing is written to the index or the
// session.
constexpr size_t kObservedMax = 10;

// A mkstemp file ending "_repro.py", removed when the call ends however it ends.
struct ReproFile {
  std::string path;
  explicit ReproFile(const std::string& code) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, as it would otherwise put the file in the root directory.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tmpXXXXXX_repro.py";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // 9 is the length of "_repro.py". mkstemps expects the six X characters right before a suffix
    // of that length and overwrites them in buf, which is why the name is read back from buf and
    // not from tmpl.
    int fd = mkstemps(buf.data(), 9);
    if (fd < 0) {
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, tmpl.c_str());
      throw PythonError();
    }
    path = buf.data();
    close(fd);
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(code.data(), 1, code.size(), f) == code.size();
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
    // fwrite has succeeded.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
      // The destructor doesn't run when a constructor throws, so the file is removed by hand. The
      // Python error is set first because unlink can change errno.
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
      ::unlink(path.c_str());
      throw PythonError();
    }
  }
  ~ReproFile() { ::unlink(path.c_str()); }
};

std::string text_or_empty_of(PyObject* d, const char* key) {
  PyObject* v = PyDict_Check(d) ? PyDict_GetItemString(d, key) : nullptr;
  if (!v || v == Py_None || !truthy(v)) return {};
  return utf8_of(text_form(v).get());
}

// (normalised path, qualified name) of every mapped symbol id.
std::set<std::pair<std::string, std::string>> symbol_lookup(PyObject* index) {
  std::set<std::pair<std::string, std::string>> keys;
  Ref enriched(PyObject_GetAttrString(index, "enriched"));
  enriched.check();
  // If enriched or its symbols are not records, the set stays empty and no observed values are
  // reported.
  PyObject* symbols = PyDict_Check(enriched.get()) ? PyDict_GetItemString(enriched.get(), "symbols") : nullptr;
  std::string root = text_or_empty_of(enriched.get(), "root");
  if (!symbols || !PyDict_Check(symbols)) return keys;
  std::map<std::string, std::string> normalised;  // one tracer call per file, not per symbol
  PyObject *id, *node;
  Py_ssize_t pos = 0;
  // PyDict_Next hands out borrowed pointers and needs the dict to keep its size, so _norm_path,
  // which is called inside this loop, must not add or remove symbols.
  while (PyDict_Next(symbols, &pos, &id, &node)) {
    std::string sid = str_of(id);
    // The last "::" splits the id: "pkg/a.py::Cart.add" gives the path "pkg/a.py" and the name
    // "Cart.add". Ids without one are skipped.
    size_t cut = sid.rfind("::");
    if (cut == std::string::npos) continue;
    std::string path = sid.substr(0, cut);
    auto known = normalised.find(path);
    if (known == normalised.end()) {
      // A relative path is joined to the root, so "a.py" under "/p" becomes "/p/a.py". An absolute
      // path stays as it is, and without a root a relative one does too.
      std::string full = path.empty() || path[0] != '/' ? (root.empty() ? std::string() : root + "/") + path : path;
      Ref norm = call_in("runprobe", "_norm_path", {text(full).get()});
      known = normalised.emplace(path, utf8_of(norm.get())).first;
    }
    keys.emplace(known->second, sid.substr(cut + 2));
  }
  return keys;
}

// "short(a=1, b=2) -> ret" of an observed call's first example.
std::string observed_line(PyObject* entry, PyObject* example) {
  // Only the part after the last dot is shown, so "Cart.add" reads "add". The caller has already
  // made sure that callee_qual is present.
  std::string qual = str_of(PyDict_GetItemString(entry, "callee_qual"));
  size_t dot = qual.rfind('.');
  std::string line = (dot == std::string::npos ? qual : qual.substr(dot + 1)) + "(";
  PyObject* args = PyDict_GetItemString(example, "args");
  if (args && PyDict_Check(args)) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    bool first = true;
    while (PyDict_Next(args, &pos, &k, &v)) {
      if (!first) line += ", ";
      first = false;
      line += str_of(k) + "=" + str_of(v);
    }
  }
  PyObject* ret = PyDict_GetItemString(example, "ret");
  return line + ") -> " + (ret ? str_of(ret) : std::string("None"));
}

}  // namespace

Ref execute_generated_testcase(const ToolCall& c) {
  Ref exec_config = session_field(c, "exec_config");
  if (!truthy(exec_config.get())) return error_record(kNoExecution);
  // An empty or missing input reads as an empty record.
  bool has_input = truthy(c.input);
  // None stands in for the code when there is no input, so the check below answers with a record
  // instead of an exception.
  Ref code = has_input ? optional(c, "code") : Ref::borrow(Py_None);
  if (!PyUnicode_Check(code.get()) || text::strip(utf8_of(code.get())).empty())
    return error_record("pass `code`: a short, self-contained Python repro to run.");
  // Puts exec_config in the place of the input so that required can read root from it. A config
  // without root raises and gives no error record.
  Ref root = required(ToolCall{c.index, c.name, exec_config.get(), c.session}, "root");
  Ref sixty(PyLong_FromLong(60));
  sixty.check();
  // 60 applies only when the key is absent. A given value is passed on unchecked by this code.
  Ref timeout = has_input ? optional(c, "timeout", sixty.get()) : sixty;

  Ref run;
  {
    // The inner block ends the file's life right after the run, on the early return and on a throw
    // as well.
    ReproFile file(utf8_of(code.get()));
    Ref path = text(file.path);
    Ref mod(PyImport_ImportModule("runprobe"));
    mod.check();
    Ref fn(PyObject_GetAttrString(mod.get(), "run_entry_traced"));
    fn.check();
    // Called directly and not through call_in, so that a failure can be inspected before it
    // becomes a PythonError. The closing nullptr marks the end of the arguments.
    run = Ref(PyObject_CallFunctionObjArgs(fn.get(), path.get(), root.get(), timeout.get(), nullptr));
    if (!run) {
      if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) throw PythonError();
      std::string msg = py::take_error_message();
      return error_record("couldn't run it: " + msg);
    }
  }

  std::string err = text_or_empty_of(run.get(), "program_error");
  size_t nl = err.find('\n');
  std::string first = err.substr(0, nl), rest = nl == std::string::npos ? std::string() : err.substr(nl + 1);
  Ref out = record();
  put(out.get(), "ran", err.empty() ? std::string("clean, no exception") : "raised -- " + first);

  auto known = symbol_lookup(c.index);
  Ref observed = Ref::borrow(PyDict_GetItemString(run.get(), "observed"));
  // PyDict_GetItemString sets no exception for a missing key, so the KeyError is raised here.
  if (!observed) {
    PyErr_SetString(PyExc_KeyError, "observed");
    throw PythonError();
  }
  std::vector<std::string> lines;
  Ref it(PyObject_GetIter(observed.get()));
  it.check();
  // The limit counts distinct lines, not entries, so skipped and repeated calls don't use it up.
  while (lines.size() < kObservedMax) {
    Ref entry(PyIter_Next(it.get()));
    if (!entry) break;
    PyObject* path = PyDict_GetItemString(entry.get(), "callee_path");
    PyObject* qual = PyDict_GetItemString(entry.get(), "callee_qual");
    // Drops calls to code without a mapped symbol, such as library functions.
    if (!path || !qual || !known.count({str_of(path), str_of(qual)})) continue;
    PyObject* examples = PyDict_GetItemString(entry.get(), "examples");
    if (!examples || !PyList_Check(examples) || !PyList_GET_SIZE(examples)) continue;
    PyObject* ex = PyList_GET_ITEM(examples, 0);
    if (!PyDict_Check(ex) || !PyDict_GET_SIZE(ex)) continue;
    std::string line = observed_line(entry.get(), ex);
    // Lines carry short names, so A.get and B.get with the same values merge into one. The linear
    // search is cheap with so few lines and keeps them in first-seen order.
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  if (PyErr_Occurred()) throw PythonError();
  if (!lines.empty()) {
    Ref list(PyList_New(0));
    list.check();
    for (const auto& l : lines)
      if (PyList_Append(list.get(), text(l).get()) < 0) throw PythonError();
    put(out.get(), "observed_values", list.get());
  }
  // tb is a view into rest, so rest must stay alive and unchanged until the text is stored.
  std::string_view tb = text::strip(rest);
  if (!tb.empty()) put(out.get(), "traceback", tb);
  for (const char* key : {"stdout_tail", "stderr_tail"}) {
    PyObject* tail = PyDict_GetItemString(run.get(), key);
    if (tail && PyUnicode_Check(tail) && !text::strip(utf8_of(tail)).empty()) put(out.get(), key, tail);
  }
  return out;
}

}  // namespace sorvo::colloquy::tools
