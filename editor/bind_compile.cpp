// Binds the compiler checks: the language table, the diagnostic patterns (as
// the host's compiled patterns; matching is native), PATH lookup, project
// root, build contexts and one compile.
#include <Python.h>

#include "common/nb_support.h"
#include <nanobind/stl/string.h>
#include "common/regex.h"
#include "editor/compile_check.h"
#include "editor/host_args.h"

namespace nb = nanobind;
namespace ed = sorvo::editor;

namespace {

nb::str py_str(std::string_view s) { return nb::str(s.data(), s.size()); }

// The result is the pair that context_from_py reads back, or None when the finder came up empty.
// Paths and arguments both go through fs_str, the counterpart of the host::path calls on the way
// in.
nb::object context_to_py(const std::optional<ed::BuildContext>& ctx) {
  if (!ctx) return nb::none();
  nb::list args;
  for (const auto& a : ctx->args) args.append(ed::host::fs_str(a));
  return nb::make_tuple(args, ed::host::fs_str(ctx->cwd));
}

// Accepts only a two-item pair; any other length raises ValueError. None is not a valid ctx,
// though the context finders may return it, so a caller has to deal with a missing context before
// compiling.
ed::BuildContext context_from_py(nb::handle ctx) {
  nb::sequence pair = nb::borrow<nb::sequence>(ctx);
  if (nb::len(ctx) != 2) throw nb::value_error("ctx must be an (arguments, working directory) pair");
  ed::BuildContext out;
  for (nb::handle a : ctx[0]) out.args.push_back(ed::host::path(a));
  out.cwd = ed::host::path(ctx[1]);
  return out;
}

// The host's re flags as the native regex flags.
uint32_t native_flags(long flags) {
  // The tested numbers are the bit values of Python's re flags. Bits without a branch here are
  // dropped: a str pattern compiled with re.MULTILINE reports 40 (32 for UNICODE plus 8), and only
  // MULTILINE comes out.
  uint32_t out = 0;
  if (flags & 2) out |= sorvo::re::IGNORECASE;
  if (flags & 8) out |= sorvo::re::MULTILINE;
  if (flags & 16) out |= sorvo::re::DOTALL;
  if (flags & 64) out |= sorvo::re::VERBOSE;
  if (flags & 256) out |= sorvo::re::ASCII;
  return out;
}

// Flattens one language row into native strings, so that the compile itself needs nothing from the
// Python dict. The type check on lang must come first, because PyUnicode_CompareWithASCIIString
// expects a str object.
ed::CompileSpec spec_from_row(nb::handle lang, nb::handle cfg) {
  ed::CompileSpec s;
  s.java = PyUnicode_Check(lang.ptr()) && PyUnicode_CompareWithASCIIString(lang.ptr(), "java") == 0;
  nb::object std_flag = cfg["std"];
  if (!std_flag.is_none()) s.std_flag = nb::cast<std::string>(nb::str(std_flag));
  nb::object diag = cfg["diag"];
  // A row may carry its pattern as plain text, which leaves diag_flags at its default, or as a
  // compiled pattern, which is taken apart into source and flags.
  if (PyUnicode_Check(diag.ptr())) {
    s.diag_pattern = nb::cast<std::string>(diag);
  } else {
    s.diag_pattern = nb::cast<std::string>(diag.attr("pattern"));
    s.diag_flags = native_flags(nb::cast<long>(diag.attr("flags")));
  }
  return s;
}

// Order matters: the language table at the end fetches the patterns and context functions back
// from the module by name, so they must be set before it is built.
void bind(nb::module_& m) {
  nb::module_ re = nb::module_::import_("re");
  m.attr("_COMPILE_TIMEOUT_S") = 60;
  m.attr("_GCC_DIAG") = re.attr("compile")(py_str(ed::kGccDiag));
  m.attr("_JAVAC_DIAG") = re.attr("compile")(py_str(ed::kJavacDiag));
  m.attr("_PKG_RE") = re.attr("compile")(py_str(ed::kPkgRe), re.attr("MULTILINE"));
  nb::list exts;
  for (auto e : ed::kCppSrcExt) exts.append(py_str(e));
  m.attr("_CPP_SRC_EXT") = sorvo::nbs::steal_or_throw(PyFrozenSet_New(exts.ptr()));

  m.def(
      "_find_exe",
      [](nb::handle names) -> nb::object {
        std::vector<std::string> list;
        for (nb::handle n : names) list.push_back(ed::host::path(n));
        auto found = ed::find_exe(list);
        return found ? ed::host::fs_str(*found) : nb::none();
      },
      nb::arg("names"));

  m.def(
      "_repo_root",
      [](nb::handle start) {
        std::string root = ed::repo_root(ed::host::path(start));
        return nb::module_::import_("pathlib").attr("Path")(ed::host::fs_str(root));
      },
      nb::arg("start"));

  m.def("_cpp_context", [](nb::handle abs_path) { return context_to_py(ed::cpp_context(ed::host::path(abs_path))); },
        nb::arg("abs_path"));
  m.def(
      "_java_context",
      [](nb::handle abs_path) {
        std::string p = ed::host::path(abs_path);
        // The path is converted outside the callable, which then works on native strings alone.
        return context_to_py(ed::host::call([&] { return ed::java_context(p); }));
      },
      nb::arg("abs_path"));

  m.def(
      "_compile_errors",
      [](nb::handle exe, nb::handle lang, nb::handle cfg, nb::handle abs_path, nb::handle ctx) -> nb::object {
        // Every Python argument is converted before host::call, so a malformed row or ctx raises
        // before a compiler is started. The time limit is asked for anew on each compile.
        ed::CompileSpec spec = spec_from_row(lang, cfg);
        ed::BuildContext context = context_from_py(ctx);
        std::string program = ed::host::path(exe), file = ed::host::path(abs_path);
        return ed::host::checker_errors(ed::host::call([&] {
          double limit = ed::compile_timeout_s();
          return ed::compile_errors(program, spec, file, context, limit);
        }));
      },
      nb::arg("exe"), nb::arg("lang"), nb::arg("cfg"), nb::arg("abs_path"), nb::arg("ctx"));

  nb::dict langs;
  for (const auto& row : ed::compiler_langs()) {
    nb::list exe;
    for (auto e : row.exe) exe.append(py_str(e));
    nb::dict r;
    r["exe"] = nb::tuple(exe);
    r["std"] = row.std_flag ? nb::object(py_str(*row.std_flag)) : nb::none();
    // Rows share the module's own pattern and function objects rather than copies. Both choices
    // are two-way: a diag other than kGccDiag gets the javac pattern, and a context other than
    // Java gets _cpp_context, so a third kind would need its own branch here.
    r["diag"] = m.attr(row.diag == ed::kGccDiag ? "_GCC_DIAG" : "_JAVAC_DIAG");
    r["context"] = m.attr(row.context == ed::ContextKind::Java ? "_java_context" : "_cpp_context");
    r["label"] = py_str(row.label);
    langs[py_str(row.key)] = r;
  }
  m.attr("_COMPILER_LANGS") = langs;
}

}  // namespace

SORVO_BINDER("editor", 200, bind);
