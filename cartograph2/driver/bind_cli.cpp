// cartograph2's command line (the `cartograph2` console script calls _main):
// compiles a file or a directory into the code map and writes it as JSON.
// Arguments go through the host's argparse, so usage texts, argument errors
// and their exit status 2 are the host's own.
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

nb::object run_main() {
  nb::module_ argparse = nb::module_::import_("argparse");
  nb::module_ pathlib = nb::module_::import_("pathlib");
  nb::module_ sys = nb::module_::import_("sys");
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

  nb::set skip;
  for (nb::handle n : nb::module_::import_("cartograph2").attr("DEFAULT_SKIP_DIRS")) skip.add(n);
  for (nb::handle n : args.attr("skip")) skip.add(n);

  nb::object step = nb::cpp_function(&compile_step, nb::name("_compile_map"), nb::arg("target"),
                                     nb::arg("skip"), nb::arg("t"), nb::arg("prune_caller"), nb::arg("pretty"),
                                     nb::arg("out").none());
  nb::object on_big = sorvo::nbs::steal_or_throw(sorvo::big_stack::wrap(step.ptr()));
  nb::object out = args.attr("out");
  nb::tuple r = nb::cast<nb::tuple>(on_big(nb::str(target), nb::list(skip), args.attr("t"),
                                           args.attr("prune_caller"), args.attr("pretty"), out));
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
