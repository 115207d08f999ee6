// execute_from runs one Python file of the project under the call tracer and
// stamps what it observed on the live index; check_last_execution reads the
// recorded run back as facts.
#include <sys/stat.h>

#include <string>

#include "colloquy/tools/branches.h"
#include "colloquy/tools/dispatch.h"
#include "colloquy/tools/run_tools.h"
#include "common/text.h"
#include "editor/host_path.h"

namespace sorvo::colloquy::tools {

namespace {

// Drives runprobe and passes its results on to the index, the session and the model. A run request
// must pass the session's execution setting and the path checks before anything starts. The merged
// observations then go to the index first, a short form goes to the session as _turn_runtime, and
// a receipt is built last from the same run. Reading a run back needs no session, because the run
// is loaded by project root. Refusals come back as error records, while other Python failures
// leave as PythonError.
constexpr long kRunSeconds = 120;
constexpr const char* kNoRoot = "no project root available to run in";
constexpr const char* kNoPath = "pass `path`: the project-relative .py file to run under the tracer";
constexpr const char* kOutside = "that path is outside the project";
constexpr const char* kNoRun =
    "no recorded execution yet -- run a .py file to record one (click its run button on the graph, or call "
    "execute_from)";
constexpr const char* kRunNote = "call check_last_execution for the per-call resolution facts + observed values";

// Subscripts rec[key], so it suits keys a run has to carry. Where a key may be absent, the code
// uses dict_item and handles null itself.
Ref item(PyObject* rec, const char* key) {
  Ref v(PyObject_GetItem(rec, text(key).get()));
  v.check();
  return v;
}

// Null counts as blank, so the result of dict_item can be passed straight in.
bool blank(PyObject* v) { return !v || v == Py_None || text::strip(str_of(v)).empty(); }

// The model's path with backslashes as slashes, trimmed, leading slashes dropped.
std::string relative_path(const ToolCall& c) {
  PyObject* input = PyDict_Check(c.input) ? c.input : nullptr;
  PyObject* v = input ? PyDict_GetItemString(input, "path") : nullptr;
  std::string rel = text_or_empty(v);
  for (char& ch : rel)
    if (ch == '\\') ch = '/';
  // Trimming comes before the slashes are dropped, so " \src\a.py " becomes "src/a.py". An
  // absolute "/lib/a.py" becomes "lib/a.py" and is looked up under the project root.
  std::string_view s = text::strip(rel);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return std::string(s);
}

bool is_py_file(const std::string& entry) {
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole text is the base name.
  std::string base = entry.substr(entry.rfind('/') + 1);
  size_t dot = base.rfind('.');
  size_t lead = base.find_first_not_of('.');
  // A dot that belongs to the leading dots starts no extension: ".py" has dot 0 and lead 1 and is
  // refused, while ".a.py" has dot 2 and lead 1 and passes.
  if (dot == std::string::npos || lead == std::string::npos || dot < lead) return false;
  std::string ext = base.substr(dot);
  for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  struct stat st;
  return ext == ".py" && ::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Decodes with Python's file system encoding rather than strict UTF-8, as a file name on disk can
// hold other bytes.
Ref fs_text(const std::string& bytes) {
  Ref s(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
  s.check();
  return s;
}

// Counts entries only: two under collapsed and none elsewhere gives "2 ambiguous call site(s)
// resolved by this run, 0 runtime-only call(s) observed" and so on.
std::string summary(PyObject* merged) {
  auto n = [&](const char* key) { return std::to_string(length(item(merged, key).get())); };
  return n("collapsed") + " ambiguous call site(s) resolved by this run, " + n("dynamic") +
         " runtime-only call(s) observed, " + n("confirmed") + " static edges exercised, " + n("external") +
         " external calls (stdlib/third-party).";
}

}  // namespace

Ref execute_from(const ToolCall& c) {
  if (!c.has_session() || !truthy(session_field(c, "exec_config").get())) return error_record(kNoExecution);
  Ref root = attr_or_null(c.index, "source_root");
  if (!root || root.get() == Py_None) return error_record(kNoRoot);
  Ref root_text = text_form(root.get());
  std::string rel = relative_path(c);
  if (rel.empty()) return error_record(kNoPath);
  std::string root_bytes = py::fs_bytes(root_text.get());
  std::string rel_bytes = py::fs_bytes(text(rel).get());
  // The path is resolved before the containment test, so "../x.py" is judged by where it ends up
  // and not by its spelling. The same resolved string is then tested as a file and run.
  std::string entry = editor::realpath(editor::abspath(root_bytes + "/" + rel_bytes));
  if (!editor::within_root(root_bytes, entry)) return error_record(kOutside);
  if (!is_py_file(entry)) return error_record("not a runnable .py file: " + rel);

  Ref enriched = attr_or_null(c.index, "enriched");
  Ref limit(PyLong_FromLong(kRunSeconds));
  Ref run;
  try {
    // The temporaries in this argument list live until the call returns, so their raw pointers
    // stay valid throughout it.
    run = call_in("runprobe", "execute_and_observe",
                  {enriched ? enriched.get() : Py_None, fs_text(entry).get(), root_text.get(), limit.get()});
  } catch (const PythonError&) {
    // A RuntimeError from runprobe becomes a message for the model. Other exception types go on to
    // the caller with the Python error still set.
    if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) throw;
    std::string msg = py::take_error_message();
    return error_record(msg);
  }
  Ref merged = item(run.get(), "merged");
  // Runs before the session is touched, so if it raises, _turn_runtime keeps its earlier value.
  call_method(c.index, "apply_observed", {merged.get()});

  Ref turn = record();
  for (const char* key : {"collapsed", "dynamic", "confirmed"}) put(turn.get(), key, item(merged.get(), key).get());
  PyObject* program_error = dict_item(run.get(), "program_error");
  put(turn.get(), "program_error", program_error ? program_error : Py_None);
  set_session_field(c, "_turn_runtime", turn.get());

  std::string error = text_or_empty(item(run.get(), "program_error").get());
  // The first line becomes the status and the remainder the traceback: "ValueError: x\nTraceback
  // ..." gives the headline "ValueError: x". Without a newline the whole text is the headline and
  // rest is empty.
  size_t nl = error.find('\n');
  std::string headline = error.substr(0, nl);
  std::string rest = nl == std::string::npos ? "" : error.substr(nl + 1);

  Ref receipt = record();
  put(receipt.get(), "status", error.empty() ? "finished cleanly" : "program raised: " + headline);
  put(receipt.get(), "summary", summary(merged.get()));
  Ref changes = item(run.get(), "changes");
  if (truthy(changes.get())) put(receipt.get(), "changes_since_last_run", changes.get());
  else put(receipt.get(), "changes_since_last_run", "first recorded run (nothing to compare)");
  Ref probe(PyImport_ImportModule("runprobe"));
  probe.check();
  // The name is read from runprobe at run time, so the receipt follows that constant if it
  // changes.
  Ref saved(PyObject_GetAttrString(probe.get(), "EXECUTION_IR_NAME"));
  saved.check();
  put(receipt.get(), "saved", saved.get());
  put(receipt.get(), "note", kRunNote);
  if (!text::strip(rest).empty()) put(receipt.get(), "crash_traceback", std::string(text::strip(rest)));
  Ref out = item(run.get(), "stdout_tail");
  if (!blank(out.get())) put(receipt.get(), "stdout_tail", out.get());
  PyObject* err = dict_item(run.get(), "stderr_tail");
  if (!blank(err)) put(receipt.get(), "stderr_tail", err);
  return receipt;
}

Ref check_last_execution(const ToolCall& c) {
  Ref root = attr_or_null(c.index, "source_root");
  Ref run;
  // With no root, run stays null, so a missing project and a missing recording share one answer.
  if (root && root.get() != Py_None) run = call_in("runprobe", "load_execution_ir", {text_form(root.get()).get()});
  if (!run || run.get() == Py_None) return error_record(kNoRun);
  Ref about = optional(c, "about");
  return execution_facts(run.get(), about.get());
}

// A null result means that the name is neither of these two tools.
BranchFn run_branch(std::string_view name) {
  if (name == "execute_from") return execute_from;
  if (name == "check_last_execution") return check_last_execution;
  return nullptr;
}

}  // namespace sorvo::colloquy::tools
