/*
 * Checks one source file by running a compiler on it and parsing error lines from the output. A
 * language row supplies candidate program names, a standard flag and a diagnostic pattern; the
 * context functions find the project root and add include directories or source and class paths.
 * compile_errors joins these into an argument list, runs it through run_child and maps matches to
 * (message, line) pairs. Its empty list means a clean compile, while nullopt means no usable
 * answer, so callers must keep the two apart.
 */
#include "editor/compile_check.h"

#include <Python.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "common/errors.h"
#include "common/pyconv.h"
#include "common/regex.h"
#include "common/text.h"
#include "editor/child_run.h"
#include "editor/pure_path.h"
#include "editor/syntax_check.h"
#include "editor/text_file.h"

namespace sorvo::editor {

namespace {

using py::Ref;

// The regular-file test is needed because X_OK also succeeds on a directory that may be searched.
// stat follows links, so a link to a program qualifies.
bool is_executable_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Compiled patterns by (text, flags); used with the GIL held.
const re::Regex& cached_regex(const std::string& pattern, uint32_t flags) {
  // Entries are never removed and map nodes don't move, so a returned reference stays valid after
  // later insertions.
  static std::map<std::pair<std::string, uint32_t>, std::unique_ptr<re::Regex>> cache;
  auto& slot = cache[{pattern, flags}];
  if (!slot) slot = std::make_unique<re::Regex>(pattern, flags);
  return *slot;
}

std::string make_class_dir() {
  Ref tempfile(PyImport_ImportModule("tempfile"));
  tempfile.check();
  Ref dir(PyObject_CallMethod(tempfile.get(), "mkdtemp", "(ss)", "", "sorvo_jc_"));
  dir.check();
  return py::fs_bytes(dir.get());
}

std::optional<long long> ascii_int(std::string_view digits) {
  long long v = 0;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // The bound is tested before multiplying: v of at most 2^58 grows to about 2.9e18, below the
    // 64-bit limit of about 9.2e18. Longer numbers give nullopt, and compile_errors then drops
    // that match.
    if (c < '0' || c > '9' || v > (1LL << 58)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

const std::vector<CompilerLang>& compiler_langs() {
  static const std::vector<CompilerLang> rows = {
      {"cpp", {"c++", "g++", "clang++"}, "-std=gnu++17", kGccDiag, ContextKind::Cpp, "c++"},
      {"c", {"cc", "gcc", "clang"}, "-std=gnu11", kGccDiag, ContextKind::Cpp, "c"},
      {"java", {"javac"}, std::nullopt, kJavacDiag, ContextKind::Java, "java"},
  };
  return rows;
}

const CompilerLang* compiler_lang(std::string_view key) {
  for (const auto& r : compiler_langs())
    if (r.key == key) return &r;
  return nullptr;
}

std::optional<std::string> find_exe(const std::vector<std::string>& names) {
  const char* env_path = std::getenv("PATH");
  // The fallback applies only when PATH is unset; a PATH set to nothing yields no directories,
  // leaving just absolute names findable.
  std::string search = env_path ? env_path : "/bin:/usr/bin";
  std::vector<std::string> dirs;
  for (std::string_view d : text::split(search, ":"))
    if (!d.empty() && d[0] == '/') dirs.emplace_back(d);
  for (const auto& name : names) {
    if (name.empty()) continue;
    if (name.find('/') != std::string::npos) {
      // A path, not a name: only an absolute one, never one against the working directory.
      if (name[0] == '/' && is_executable_file(name)) return name;
      continue;
    }
    // Name order outranks PATH order: with {"c++", "g++"}, a c++ in the last directory wins over a
    // g++ in the first.
    for (const auto& d : dirs) {
      std::string candidate = d.back() == '/' ? d + name : d + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::string repo_root(std::string_view start) {
  std::string s = path::normalize(start);
  std::string base = path::is_dir(s) ? s : path::parent(s);
  std::string d = base;
  for (int i = 0; i < 50; ++i) {
    if (path::exists(path::join(d, ".git"))) return d;
    std::string up = path::parent(d);
    // The top directory is its own parent, which ends the climb.
    if (up == d) break;
    d = up;
  }
  return base;
}

std::optional<BuildContext> cpp_context(const std::string& abs_path) {
  std::string ext = lower_suffix(abs_path);
  bool source = false;
  for (auto e : kCppSrcExt) source = source || e == ext;
  if (!source) return std::nullopt;
  std::string file = path::normalize(abs_path);
  std::string root = repo_root(file);
  BuildContext ctx{{}, root};
  std::vector<std::string> taken;
  // For /p/src/a.cpp the file's directory equals the src candidate, so /p/src is added once. The
  // order here is the compiler's search order.
  for (const std::string& cand :
       {root, path::join(root, "include"), path::join(root, "src"), path::parent(file)}) {
    if (!path::is_dir(cand)) continue;
    if (std::find(taken.begin(), taken.end(), cand) != taken.end()) continue;
    taken.push_back(cand);
    ctx.args.push_back("-I");
    ctx.args.push_back(cand);
  }
  return ctx;
}

std::optional<BuildContext> java_context(const std::string& abs_path) {
  if (lower_suffix(abs_path) != ".java") return std::nullopt;
  std::optional<std::string> text = read_text_file(abs_path);
  if (!text) return std::nullopt;
  std::string file = path::normalize(abs_path);
  std::string root = repo_root(file);
  std::string src_root = path::parent(file);
  if (auto m = cached_regex(std::string(kPkgRe), re::MULTILINE).search(*text)) {
    std::vector<std::string_view> segments = text::split(m->group(1), ".");
    std::string d = src_root;
    bool all = true;
    // Compares package segments with directory names from the innermost outwards: package a.b in
    // /p/src/a/b/C.java matches b, then a, and leaves /p/src. On a mismatch the file's own
    // directory stays the source root.
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
      if (path::name(d) != *it) {
        all = false;
        break;
      }
      d = path::parent(d);
    }
    if (all) src_root = d;
  }
  BuildContext ctx{{"-sourcepath", src_root}, root};
  std::vector<std::string> cp;
  for (const std::string& dir : {path::join(path::join(root, "target"), "classes"),
                                 path::join(path::join(path::join(path::join(root, "build"), "classes"), "java"),
                                            "main")})
    if (path::is_dir(dir)) cp.push_back(dir);
  std::string deps = path::join(path::join(root, "target"), "dependency");
  if (path::is_dir(deps)) {
    if (DIR* dh = ::opendir(deps.c_str())) {
      while (dirent* e = ::readdir(dh)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (n.size() >= 4 && n.substr(n.size() - 4) == ".jar") cp.push_back(path::join(deps, n));
      }
      ::closedir(dh);
    }
  }
  // With nothing found, -cp is left off and javac uses its default class path.
  if (!cp.empty()) {
    std::string joined;
    for (const auto& e : cp) joined += (joined.empty() ? "" : ":") + e;
    ctx.args.push_back("-cp");
    ctx.args.push_back(joined);
  }
  return ctx;
}

std::optional<BuildContext> build_context(const CompilerLang& row, const std::string& abs_path) {
  return row.context == ContextKind::Java ? java_context(abs_path) : cpp_context(abs_path);
}

CompileSpec compile_spec(const CompilerLang& row) {
  CompileSpec s;
  s.java = row.key == "java";
  if (row.std_flag) s.std_flag = std::string(*row.std_flag);
  s.diag_pattern = std::string(row.diag);
  return s;
}

std::optional<CheckerErrors> compile_errors(const std::string& exe, const CompileSpec& spec,
                                            const std::string& abs_path, const BuildContext& ctx,
                                            double timeout_s) {
  const re::Regex& diag = cached_regex(spec.diag_pattern, spec.diag_flags);
  std::string program = exe;
  // run_child does no PATH search, so a bare name must become a full path first.
  if (program.find('/') == std::string::npos) {
    auto found = find_exe({program});
    if (!found) return std::nullopt;
    program = *found;
  }
  std::vector<std::string> argv{program};
  std::string class_dir;
  if (spec.java) {
    // javac writes class files, so they go to a throwaway directory that the lambda below removes
    // whatever status the run ends with.
    class_dir = make_class_dir();
    argv.insert(argv.end(), {"-proc:none", "-nowarn", "-d", class_dir});
  } else {
    argv.push_back("-fsyntax-only");
    if (spec.std_flag) argv.push_back(*spec.std_flag);
    argv.insert(argv.end(), {"-w", "-fno-diagnostics-color"});
  }
  argv.insert(argv.end(), ctx.args.begin(), ctx.args.end());
  argv.push_back(abs_path);
  std::vector<std::string> env = english_messages_env();
  // The lambda runs without the GIL and so must touch no Python objects.
  ChildResult run = py::without_gil([&] {
    ChildResult r = run_child(argv, ctx.cwd, env, timeout_s);
    if (!class_dir.empty()) path::remove_tree(class_dir);
    return r;
  });
  if (run.status != ChildResult::Status::Exited) return std::nullopt;
  if (run.returncode == 0) return CheckerErrors{};
  // stderr comes first, which fixes the order of the errors. The added newline keeps its last line
  // from merging with the first of stdout.
  std::string scanned = normalize_newlines(text::decode_utf8_replace(run.err) + "\n" +
                                           text::decode_utf8_replace(run.out));
  CheckerErrors errors;
  // With the gcc pattern, "a.cpp:3:5: error: x" becomes ("x", 3).
  diag.finditer(scanned, [&](const re::Match& m) {
    if (auto line = ascii_int(m.group("line")))
      errors.emplace_back(std::string(text::strip(m.group("msg"))), *line);
    return true;
  });
  // A failed run without a parsed error must not return the empty list, which would read as clean.
  if (errors.empty()) return std::nullopt;
  return errors;
}

double compile_timeout_s() {
  Ref mod(PyImport_ImportModule("editor"));
  mod.check();
  Ref value(PyObject_GetAttrString(mod.get(), "_COMPILE_TIMEOUT_S"));
  value.check();
  double t = PyFloat_AsDouble(value.get());
  // -1.0 can be a genuine value as well as the failure marker, so the pending exception decides.
  if (t == -1.0 && PyErr_Occurred()) throw PythonError();
  return t;
}

}  // namespace sorvo::editor
