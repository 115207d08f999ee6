// cartograph2's command line (the `cartograph2` console script calls _main):
// compiles a file or a directory into the code map and writes it as JSON.
// Arguments go through the host's argparse, so usage texts, argument errors
// and their exit status 2 are the host's own; the plain forms are read
// directly, to the same effect.
#include <optional>

#include "cartograph2/driver/host_path.h"
#include "cartograph2/driver/py_driver.h"
#include "common/nb_support.h"
#include "tallthread/big_stack.h"

namespace nb = nanobind;
using namespace nb::literals;
namespace pd = sorvo::cartograph2::pydriver;

namespace {

constexpr const char* kDescription =
    "Compile a source file or tree into one compact JSON code map for a language\n"
    "model to navigate by. The map holds the root of the tree; per file its\n"
    "structure tree (nested declarations with exact lines, parameters, returns,\n"
    "bases, fields, decorators and docstrings), its imports with their targets\n"
    "inside the repository, and its line count; the call edges resolved on\n"
    "evidence, each with its call sites; per scope the calls that stay external\n"
    "or unresolved, the definitions of every name and the control-flow lines;\n"
    "the references between declarations; and a summary of the third-party\n"
    "imports. Function bodies are not copied: a consumer reads the source on\n"
    "demand.";

constexpr const char* kTHelp =
    "Dedupe calls by (caller, callee) before edge resolution (collapses e.g. strcmp x5 in a loop down to one site per "
    "edge). Only affects edges' sites lists -- per-scope \"calls\" are already deduped by name.";
constexpr const char* kPruneHelp =
    "Experimental and lossy: keep only the first call in each consecutive same-caller run -- discards distinct callees "
    "too, not just repeats. Can gut the call graph for module-level scripts; separate from -t on purpose.";
constexpr const char* kPrettyHelp =
    "Pretty-print with indent=2 for human reading. Default is compact -- the indentation alone roughly doubles file "
    "size for zero information gain, and every consumer reads this with json.load either way.";

nb::object compile_step(nb::handle target, nb::handle skip, bool t, bool prune, bool pretty, nb::handle out) {
  return sorvo::nbs::steal_or_throw(pd::compile_map(target.ptr(), skip.ptr(), t, prune, pretty, out.ptr()));
}

// The command line once read. `target` and `out` are pathlib paths, or their
// text when read plainly.
struct CliArgs {
  nb::object target;
  nb::object out;
  nb::object skip;
  bool t = false, prune_caller = false, pretty = false;
  bool plain = false;
};

// argparse's reading, and the run ends (status 1) on a target that does not exist.
CliArgs host_cli_args(nb::module_& sys) {
  nb::module_ argparse = nb::module_::import_("argparse");
  nb::module_ pathlib = nb::module_::import_("pathlib");
  nb::object Path = pathlib.attr("Path");

  nb::object parser = argparse.attr("ArgumentParser")(
      "description"_a = kDescription, "formatter_class"_a = argparse.attr("RawDescriptionHelpFormatter"));
  parser.attr("add_argument")("target", "type"_a = Path, "help"_a = "File or directory to analyze");
  parser.attr("add_argument")("--out", "type"_a = Path, "default"_a = nb::none(),
                              "help"_a = "Write JSON output here (default: stdout)");
  parser.attr("add_argument")(
      "--skip", "action"_a = "append", "default"_a = nb::list(), "metavar"_a = "DIR",
      "help"_a = "Extra directory name to exclude (repeatable), on top of the vendor/build defaults");
  parser.attr("add_argument")("-t", "action"_a = "store_true", "help"_a = kTHelp);
  parser.attr("add_argument")("--prune-caller", "action"_a = "store_true", "help"_a = kPruneHelp);
  parser.attr("add_argument")("--pretty", "action"_a = "store_true", "help"_a = kPrettyHelp);
  nb::object args = parser.attr("parse_args")();

  nb::object target = args.attr("target");
  if (!nb::cast<bool>(target.attr("exists")())) {
    sys.attr("stderr").attr("write")(nb::str("error: {} does not exist\n").format(target));
    PyErr_SetObject(PyExc_SystemExit, nb::int_(1).ptr());
    throw nb::python_error();
  }
  CliArgs a;
  a.target = target;
  a.out = args.attr("out");
  a.skip = args.attr("skip");
  a.t = nb::cast<bool>(args.attr("t"));
  a.prune_caller = nb::cast<bool>(args.attr("prune_caller"));
  a.pretty = nb::cast<bool>(args.attr("pretty"));
  return a;
}

// The command line as it is mostly given, read without argparse and pathlib,
// whose imports cost more than a small run: one target that exists, the
// options spelt out in full, each value a word of its own that does not
// start with '-'. Whatever else (help, errors, abbreviations, "--out=x", a
// target that is missing) goes to argparse, so its texts and exit statuses
// stay the host's; nullopt then.
std::optional<CliArgs> plain_cli_args(nb::module_& sys) {
  nb::object argv = sys.attr("argv");
  if (!PyList_Check(argv.ptr())) return std::nullopt;
  CliArgs a;
  a.plain = true;
  nb::list skip;
  auto is = [](nb::handle word, const char* text) { return PyUnicode_CompareWithASCIIString(word.ptr(), text) == 0; };
  // A value or the target: a non-empty word argparse would not take for an option.
  auto plain_word = [](nb::handle word) {
    return PyUnicode_GET_LENGTH(word.ptr()) > 0 && PyUnicode_READ_CHAR(word.ptr(), 0) != '-';
  };
  const Py_ssize_t n = PyList_GET_SIZE(argv.ptr());
  for (Py_ssize_t i = 1; i < n; ++i) {
    nb::handle word = PyList_GET_ITEM(argv.ptr(), i);
    if (!PyUnicode_CheckExact(word.ptr())) return std::nullopt;
    if (is(word, "-t")) {
      a.t = true;
    } else if (is(word, "--prune-caller")) {
      a.prune_caller = true;
    } else if (is(word, "--pretty")) {
      a.pretty = true;
    } else if (is(word, "--out") || is(word, "--skip")) {
      if (i + 1 >= n) return std::nullopt;
      nb::handle value = PyList_GET_ITEM(argv.ptr(), i + 1);
      if (!PyUnicode_CheckExact(value.ptr()) || !plain_word(value)) return std::nullopt;
      if (is(word, "--out")) a.out = nb::steal(pd::posix_path_text(value.ptr()).release());
      else skip.append(value);
      ++i;
    } else if (plain_word(word) && !a.target.is_valid()) {
      a.target = nb::steal(pd::posix_path_text(word.ptr()).release());
    } else {
      return std::nullopt;
    }
  }
  if (!a.target.is_valid()) return std::nullopt;
  std::optional<bool> exists = pd::plain_path_exists(a.target.ptr());
  if (!exists || !*exists) return std::nullopt;
  if (!a.out.is_valid()) a.out = nb::none();
  a.skip = skip;
  return a;
}

nb::object run_main() {
  nb::module_ sys = nb::module_::import_("sys");
  std::optional<CliArgs> plain;
  try {
    plain = plain_cli_args(sys);
  } catch (const sorvo::PythonError&) {
    throw nb::python_error();
  }
  CliArgs args = plain ? std::move(*plain) : host_cli_args(sys);

  nb::set skip;
  for (nb::handle n : nb::module_::import_("cartograph2").attr("DEFAULT_SKIP_DIRS")) skip.add(n);
  for (nb::handle n : args.skip) skip.add(n);

  nb::object step = nb::cpp_function(&compile_step, nb::name("_compile_map"), nb::arg("target"),
                                     nb::arg("skip"), nb::arg("t"), nb::arg("prune_caller"), nb::arg("pretty"),
                                     nb::arg("out").none());
  nb::object on_big = sorvo::nbs::steal_or_throw(sorvo::big_stack::wrap(step.ptr()));
  nb::object out = args.out;
  nb::tuple r;
  try {
    r = nb::cast<nb::tuple>(on_big(nb::str(args.target), nb::list(skip), nb::bool_(args.t),
                                   nb::bool_(args.prune_caller), nb::bool_(args.pretty), out));
  } catch (nb::python_error& e) {
    // The output file's errors name it as pathlib's path, as when argparse read it.
    if (args.plain && !out.is_none() && e.matches(PyExc_OSError)) {
      nb::handle err = e.value();
      if (nb::hasattr(err, "filename") && err.attr("filename").is(out))
        err.attr("filename") = nb::module_::import_("pathlib").attr("Path")(out);
    }
    throw;
  }
  if (out.is_none()) {
    nb::object write = sys.attr("stdout").attr("write");
    write(r[0]);
    write("\n");
  } else {
    sys.attr("stdout").attr("write")(
        nb::str("Wrote structure for {} file(s), {} resolved call edge(s) to {} ({} unindexed)\n")
            .format(r[1], r[2], out, r[3]));
  }
  return nb::none();
}

void bind_cli(nb::module_& m) {
  // `main` is the module's own name for it; the console script calls `_main`.
  for (const char* name : {"main", "_main"}) m.def(name, &run_main, "Run the code-map compiler's command line.");
}

}  // namespace

SORVO_BINDER("cartograph2", 81, bind_cli);
