// The two shell runners and their shared pieces: the shell choice, the time
// limit rule, the timed-out record and the killable child run.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "colloquy/support/child_run.h"
#include "colloquy/support/py_helpers.h"
#include "colloquy/support/restricted_rules.h"
#include "common/nb_support.h"
#include "common/text.h"

extern char** environ;

namespace nb = nanobind;
namespace cq = sorvo::colloquy;
using cq::Ref;

namespace {

// In seconds. shell_timeout falls back to it and bind publishes it to Python.
constexpr long kDefaultTimeout = 600;
// More than this many bytes of one stream is drained and dropped: a runaway
// `yes` must not exhaust the host's memory.
constexpr size_t kStreamCap = 16u << 20;
constexpr const char* kCutMark = "\n...[output truncated]";
// Keys the full shell's children never see.
constexpr const char* kSecretKeys[] = {"ANTHROPIC_API_KEY", "NONANTHROPIC_API_KEY", "SORVO_TOKEN"};

PyObject* g_module = nullptr;  // borrowed: the module lives as long as the process

// These strings become C strings for execve and chdir, which end at the first null byte: "ls", a
// null and "x" would run as plain "ls". Raising here keeps a value from being cut short silently.
std::string no_nul(std::string s) {
  if (s.find('\0') != std::string::npos) throw sorvo::ValueError("embedded null byte");
  return s;
}

// A path-like argument as the bytes the system call gets.
std::string fs_arg(PyObject* o) {
  // str and bytes come back unchanged, other objects go through their __fspath__, and anything
  // else raises TypeError.
  Ref p(PyOS_FSPath(o));
  if (!p) throw sorvo::PythonError();
  if (PyBytes_Check(p.get())) return no_nul(std::string(PyBytes_AS_STRING(p.get()), PyBytes_GET_SIZE(p.get())));
  // The file system encoding turns the surrogate escapes of an undecodable file name back into its
  // original bytes, so such names reach the system call intact.
  Ref b(PyUnicode_EncodeFSDefault(p.get()));
  if (!b) throw sorvo::PythonError();
  return no_nul(std::string(PyBytes_AS_STRING(b.get()), PyBytes_GET_SIZE(b.get())));
}

// Stricter than fs_arg: bytes and path objects raise a TypeError that names the argument.
std::string text_arg(PyObject* o, const char* what) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be str, not %.100s", what, Py_TYPE(o)->tp_name);
    throw sorvo::PythonError();
  }
  return cq::utf8_of(o);
}

// The program paths to try, as the host's subprocess finds them.
std::vector<std::string> candidates_for(const std::string& prog, const std::string* search_path) {
  // A name with a slash is already a path and skips the search: "./tool" yields only itself.
  if (prog.find('/') != std::string::npos) return {prog};
  // A null search_path means the host's own PATH, with two fixed directories when that is unset.
  std::string path = search_path ? *search_path : (std::getenv("PATH") ? std::getenv("PATH") : "/bin:/usr/bin");
  std::vector<std::string> out;
  size_t pos = 0;
  // The <= lets a trailing colon yield one last empty entry: "/bin:" has size 5, the second round
  // starts at 5 and adds the entry "". An empty path likewise yields one entry, not none.
  while (pos <= path.size()) {
    size_t colon = path.find(':', pos);
    std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    out.push_back(cq::path_join(dir, prog));
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return out;
}

// Null and None become -1, which run_child reads as no limit. A value that cannot become a float
// passes its Python error on to the caller.
double seconds_of(PyObject* t) {
  if (!t || t == Py_None) return -1;
  double d = PyFloat_AsDouble(t);
  // -1 is a valid value as well as the error mark, so only PyErr_Occurred tells them apart.
  if (d == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw sorvo::PythonError();
    PyErr_Clear();
    return INFINITY;  // a limit beyond any double never passes
  }
  // Comparisons with NaN are false, so run_child would take it as no limit at all.
  if (std::isnan(d)) throw sorvo::ValueError("timeout must be a number, not NaN");
  return d;
}

// run_child calls this while the GIL is released, so it must be taken before Python is touched. A
// signal handler that raises leaves its exception set on this thread; true makes run_child kill
// the child, and run then throws that pending exception.
bool check_signals() {
  PyGILState_STATE g = PyGILState_Ensure();
  int r = PyErr_CheckSignals();
  PyGILState_Release(g);
  return r < 0;
}

// Bytes of the child as text: the locale's encoding, bad bytes replaced,
// every line end a line feed.
Ref decode_stream(const std::string& bytes, bool cut) {
  // Asked for once per process. The reference is released into the static and never dropped, so
  // the object stays alive for every later call.
  static PyObject* encoding = nullptr;
  if (!encoding) {
    nb::object enc = nb::module_::import_("locale").attr("getpreferredencoding")(false);
    encoding = enc.release().ptr();
  }
  Ref s(PyUnicode_Decode(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), PyUnicode_AsUTF8(encoding), "replace"));
  if (!s) throw sorvo::PythonError();
  if (bytes.find('\r') != std::string::npos) {
    Ref crlf(PyUnicode_FromString("\r\n")), cr(PyUnicode_FromString("\r")), lf(PyUnicode_FromString("\n"));
    // Pairs go first. Replacing lone carriage returns first would turn each CRLF into two line
    // feeds and add blank lines.
    s = Ref(PyUnicode_Replace(s.get(), crlf.get(), lf.get(), -1));
    if (!s) throw sorvo::PythonError();
    s = Ref(PyUnicode_Replace(s.get(), cr.get(), lf.get(), -1));
    if (!s) throw sorvo::PythonError();
  }
  if (cut) {
    // Added after decoding, so the mark comes on top of the capped bytes and is never itself cut.
    Ref mark(PyUnicode_FromString(kCutMark));
    s = Ref(PyUnicode_Concat(s.get(), mark.get()));
    if (!s) throw sorvo::PythonError();
  }
  return s;
}

// The shared path of both runners. It sets the cap, gives up the GIL for the whole wait so other
// Python threads go on, and turns Interrupted into an exception. Callers are left with Completed,
// TimedOut and StartFailed.
cq::ChildOutcome run(cq::ChildSpec& spec) {
  spec.stream_cap = kStreamCap;
  cq::ChildOutcome res = sorvo::py::without_gil([&] { return cq::run_child(spec, check_signals); });
  if (res.kind == cq::ChildOutcome::Interrupted) throw sorvo::PythonError();
  return res;
}

[[noreturn]] void raise_start_failure(const cq::ChildOutcome& res, PyObject* filename) {
  // CPython builds the exception from errno, so it is set right before the call. The number also
  // picks the subclass: ENOENT raises FileNotFoundError.
  errno = res.error_no;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
  throw sorvo::PythonError();
}

[[noreturn]] void raise_timeout(PyObject* args, PyObject* timeout) {
  nb::object exc = nb::module_::import_("subprocess").attr("TimeoutExpired");
  // A tuple given as the value is unpacked into constructor arguments, so this raises
  // TimeoutExpired(args, timeout) with the caller's own objects.
  PyErr_SetObject(exc.ptr(), nb::make_tuple(nb::handle(args), nb::handle(timeout)).ptr());
  throw sorvo::PythonError();
}

std::vector<std::string> env_from_dict(nb::handle env) {
  std::vector<std::string> out;
  for (auto [k, v] : nb::cast<nb::dict>(env)) {
    std::string key = fs_arg(k.ptr()), value = fs_arg(v.ptr());
    // An equals sign in the name would move the split between name and value: "A=B" with value "c"
    // would reach the child as A set to "B=c".
    if (key.empty() || key.find('=') != std::string::npos) throw sorvo::ValueError("illegal environment variable name");
    out.push_back(key + "=" + value);
  }
  return out;
}

// The result points at slot, so slot must outlive every use of it. The first PATH entry wins;
// without one the search uses the two fixed directories and not the host's PATH.
const std::string* env_path(const std::vector<std::string>& env, std::string& slot) {
  for (const auto& e : env)
    if (e.compare(0, 5, "PATH=") == 0) return &(slot = e.substr(5));
  slot = "/bin:/usr/bin";
  return &slot;
}

// Follows subprocess.run with captured text: a nonzero exit is returned in CompletedProcess, a
// passed limit raises TimeoutExpired and a failed start raises OSError.
nb::object run_killable(nb::handle args, nb::handle cwd, nb::handle timeout, nb::handle env, bool shell) {
  cq::ChildSpec spec;
  if (shell) {
    spec.argv = {"/bin/sh", "-c"};
    // A list gives sh its first item as the script and the rest as positional parameters: ["echo
    // $0", "x"] prints x.
    if (PyUnicode_Check(args.ptr()) || PyBytes_Check(args.ptr())) spec.argv.push_back(fs_arg(args.ptr()));
    else
      for (nb::handle a : args) spec.argv.push_back(fs_arg(a.ptr()));
  } else if (PyUnicode_Check(args.ptr()) || PyBytes_Check(args.ptr())) {
    // Without a shell a string is one program name and is not split: "ls -l" looks for a program
    // with that very name.
    spec.argv = {fs_arg(args.ptr())};
  } else {
    for (nb::handle a : args) spec.argv.push_back(fs_arg(a.ptr()));
  }
  if (spec.argv.empty()) throw sorvo::ValueError("args must name a program");
  if (!cwd.is_none()) spec.cwd = fs_arg(cwd.ptr());
  std::string path_slot;
  const std::string* search = nullptr;
  if (!env.is_none()) {
    spec.env = env_from_dict(env);
    // Once an environment is given, its PATH decides which program is found. Without one, search
    // stays null and candidates_for reads the host's.
    search = env_path(*spec.env, path_slot);
  }
  spec.candidates = candidates_for(spec.argv[0], search);
  spec.timeout_s = seconds_of(timeout.ptr());
  cq::ChildOutcome res = run(spec);
  if (res.kind == cq::ChildOutcome::StartFailed) {
    // The exception must name the path that failed, and chdir_failed tells the working directory
    // from the program.
    nb::object name = res.chdir_failed ? nb::borrow(cwd) : nb::steal(cq::new_str(spec.argv[0]).release());
    if (shell && !res.chdir_failed) name = nb::str("/bin/sh");
    raise_start_failure(res, name.ptr());
  }
  if (res.kind == cq::ChildOutcome::TimedOut) raise_timeout(args.ptr(), timeout.ptr());
  nb::object completed = nb::module_::import_("subprocess").attr("CompletedProcess");
  Ref out = decode_stream(res.out, res.out_cut), err = decode_stream(res.err, res.err_cut);
  return completed(args, res.returncode, nb::steal(out.release()), nb::steal(err.release()));
}

// (seconds, set by the model): the model's positive limit, else the default.
nb::tuple shell_timeout(nb::handle raw) {
  nb::tuple fallback = nb::make_tuple(kDefaultTimeout, false);
  PyObject* o = raw.ptr();
  // true would read as one second.
  if (o == Py_None || PyBool_Check(o) || !cq::truthy(o)) return fallback;
  // Follows Python's int(): 30.9 gives 30, "45" gives 45, and "soon" raises ValueError and falls
  // back. 0.5 passes the truth test above but truncates to 0, so the positive test below sends it
  // to the default.
  Ref n(PyNumber_Long(o));
  if (!n) {
    // A float that has no integer (inf, NaN) is a caller's fault and raises.
    if (PyFloat_Check(o) || !(PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError)))
      throw sorvo::PythonError();
    PyErr_Clear();
    return fallback;
  }
  Ref zero(PyLong_FromLong(0));
  // Compared as Python integers, so a limit too large for a C long is kept instead of overflowing.
  int positive = PyObject_RichCompareBool(n.get(), zero.get(), Py_GT);
  if (positive < 0) throw sorvo::PythonError();
  if (!positive) return fallback;
  return nb::make_tuple(nb::steal(n.release()), true);
}

// Holds no partial output, since run_child clears it on a timeout. With the default limit the note
// starts "killed after 600s (the default limit)".
nb::dict shell_timed_out(nb::handle timeout, bool set_by_model) {
  nb::dict d;
  d["timed_out"] = true;
  d["timeout_s"] = timeout;
  std::string note = "killed after " + cq::str_of(timeout.ptr()) + "s (" +
                     (set_by_model ? "the timeout you set" : "the default limit") +
                     ") -- narrow the command, or re-run it with a larger `timeout` if it genuinely needs longer (a "
                     "full test suite, a build)";
  d["note"] = nb::steal(cq::new_str(note).release());
  return d;
}

// Runs argv and turns the outcome into a ShellResult.
nb::dict shell_result(cq::ChildSpec& spec, nb::handle limit, bool set_by_model, PyObject* program) {
  spec.timeout_s = seconds_of(limit.ptr());
  cq::ChildOutcome res = run(spec);
  if (res.kind == cq::ChildOutcome::TimedOut) return shell_timed_out(limit, set_by_model);
  if (res.kind == cq::ChildOutcome::StartFailed) {
    nb::object name = res.chdir_failed ? nb::steal(cq::new_str(spec.cwd).release()) : nb::borrow(program);
    // The OSError is built only for its text and not raised, so the caller gets a record such as
    // "could not run: [Errno 2] No such file or directory: '/bin/sh'".
    nb::object err = nb::steal(PyObject_CallFunction(PyExc_OSError, "iOO", res.error_no,
                                                     nb::steal(PyUnicode_FromString(strerror(res.error_no))).ptr(),
                                                     name.ptr()));
    if (!err.is_valid()) throw sorvo::PythonError();
    nb::dict d;
    d["error"] = nb::steal(cq::new_str("could not run: " + cq::str_of(err.ptr())).release());
    return d;
  }
  nb::dict d;
  // A nonzero exit is an ordinary result that keeps its output. A child ended by signal 9 shows
  // -9.
  d["exit_code"] = res.returncode;
  d["stdout"] = nb::steal(decode_stream(res.out, res.out_cut).release());
  d["stderr"] = nb::steal(decode_stream(res.err, res.err_cut).release());
  return d;
}

std::vector<std::string> environment_without_secrets() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    bool secret = false;
    for (const char* k : kSecretKeys) {
      size_t n = std::strlen(k);
      // The equals sign must follow the key directly, so "SORVO_TOKEN=x" is dropped while
      // "SORVO_TOKEN_FILE=x" stays. The size test comes first so that kv[n] is in range.
      if (kv.size() > n && kv.compare(0, n, k) == 0 && kv[n] == '=') secret = true;
    }
    if (!secret) env.emplace_back(kv);
  }
  return env;
}

nb::dict run_command(nb::handle root, nb::handle command, nb::handle timeout) {
  nb::tuple limit = shell_timeout(timeout);
  cq::ChildSpec spec;
  // Read from the module at each call, so a new POSIX_SHELL value applies to the next command.
  // None selects /bin/sh.
  nb::object shell = nb::steal(PyObject_GetAttrString(g_module, "POSIX_SHELL"));
  if (!shell.is_valid()) throw sorvo::PythonError();
  nb::object program;
  if (!shell.is_none()) {
    spec.argv = {fs_arg(shell.ptr()), "-c", fs_arg(command.ptr())};
    program = shell;
  } else {
    spec.argv = {"/bin/sh", "-c", fs_arg(command.ptr())};
    program = nb::str("/bin/sh");
  }
  spec.cwd = fs_arg(root.ptr());
  // Must come before the search below, which dereferences spec.env to find PATH.
  spec.env = environment_without_secrets();
  std::string slot;
  spec.candidates = candidates_for(spec.argv[0], env_path(*spec.env, slot));
  return shell_result(spec, limit[0], nb::cast<bool>(limit[1]), program.ptr());
}

nb::dict run_restricted_shell(nb::handle root, nb::handle command, nb::handle timeout) {
  std::string root_text = text_arg(root.ptr(), "root");
  std::string command_text = text_arg(command.ptr(), "command");
  cq::RestrictedVerdict v = cq::check_restricted(root_text, command_text);
  // Nothing is started without a positive verdict. The record always has an error text, and the
  // refused key appears only when the verdict sets it.
  if (!v.run) {
    nb::dict d;
    if (v.refused) d["refused"] = true;
    d["error"] = nb::steal(cq::new_str(v.error).release());
    return d;
  }
  nb::tuple limit = shell_timeout(timeout);
  cq::ChildSpec spec;
  // The verdict's own argv goes to execve with no shell between, so nothing expands or splits it
  // again.
  for (auto& a : v.argv) spec.argv.push_back(no_nul(a));
  spec.cwd = no_nul(root_text);
  // The child sees its search path and nothing else; only absolute entries, so
  // a project file named like a program is never run.
  std::string path = cq::restricted_search_path(std::getenv("PATH"));
  spec.env = std::vector<std::string>{"PATH=" + path};
  spec.candidates = candidates_for(spec.argv[0], &path);
  return shell_result(spec, limit[0], nb::cast<bool>(limit[1]), nb::steal(cq::new_str(spec.argv[0]).release()).ptr());
}

// Prefers bash over sh. When neither is found the result is None, a case run_command handles.
nb::object pick_posix_shell() {
  nb::object which = nb::module_::import_("shutil").attr("which");
  nb::object bash = which("bash");
  if (!bash.is_none()) return bash;
  return which("sh");
}

// Builds both sets anew at each call from what Python passes; an item that is not a str raises
// TypeError.
bool denied_getopt(nb::handle tok, nb::handle short_letters, nb::handle long_names) {
  std::set<std::u32string> s;
  std::set<std::string> l;
  for (nb::handle x : short_letters) s.insert(sorvo::text::to_u32(text_arg(x.ptr(), "a short option")));
  for (nb::handle x : long_names) l.insert(text_arg(x.ptr(), "a long option"));
  return cq::flag_matches_denied(text_arg(tok.ptr(), "tok"), s, l);
}

// A frozenset keeps Python code from altering a published table in place.
nb::frozenset str_set(const auto& items) {
  nb::list l;
  for (const auto& s : items) l.append(nb::steal(cq::new_str(s).release()));
  return nb::frozenset(l);
}

void bind(nb::module_& m) {
  g_module = m.ptr();
  nb::module_ re = nb::module_::import_("re");
  m.attr("SHELL_DEFAULT_TIMEOUT_S") = kDefaultTimeout;
  m.def("_pick_posix_shell", &pick_posix_shell);
  m.attr("POSIX_SHELL") = pick_posix_shell();
  m.def("_shell_timeout", &shell_timeout, nb::arg("raw").none());
  m.def("_shell_timed_out", &shell_timed_out, nb::arg("timeout").none(), nb::arg("set_by_model"));
  // cwd and timeout are keyword-only and have no default, so a caller must state both, even as
  // None.
  m.def("_run_killable", &run_killable, nb::arg("args"), nb::kw_only(), nb::arg("cwd").none(),
        nb::arg("timeout").none(), nb::arg("env").none() = nb::none(), nb::arg("shell") = false);
  m.def("run_command", &run_command, nb::arg("root").none(), nb::arg("command").none(),
        nb::arg("timeout").none() = nb::none());

  m.attr("RESTRICTED_SHELL_ALLOWED_BINS") = str_set(cq::restricted_allowed_bins());
  m.attr("_SHELL_METACHAR_RE") = re.attr("compile")(cq::kShellMetacharPattern);
  nb::dict tokens;
  for (const auto& [bin, toks] : cq::restricted_denied_tokens()) tokens[bin.c_str()] = str_set(toks);
  m.attr("RESTRICTED_SHELL_DENIED_TOKENS") = tokens;
  nb::dict getopt;
  for (const auto& [bin, flags] : cq::restricted_denied_getopt()) {
    if (bin == "egrep" || bin == "fgrep") {
      // Reads the entry back from the dict being filled, so the table must yield grep before the
      // other two.
      getopt[bin.c_str()] = getopt["grep"];  // one entry shared by the three greps
      continue;
    }
    std::vector<std::string> letters;
    for (const auto& s : flags.short_letters) letters.push_back(sorvo::text::from_u32(s));
    nb::dict entry;
    entry["short"] = str_set(letters);
    entry["long"] = str_set(flags.long_names);
    getopt[bin.c_str()] = entry;
  }
  m.attr("RESTRICTED_SHELL_DENIED_GETOPT_FLAGS") = getopt;
  m.def("run_restricted_shell", &run_restricted_shell, nb::arg("root").none(), nb::arg("command").none(),
        nb::arg("timeout").none() = nb::none());
  m.def("_flag_matches_denied_getopt", &denied_getopt, nb::arg("tok"), nb::arg("short"), nb::arg("long"));
}

}  // namespace

SORVO_BINDER("colloquy", 150, bind);
