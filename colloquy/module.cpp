// colloquy: the agent half of the engine (support, code index, freshness,
// tools, chat session). Start-up imports the deliverables it calls, then lets
// every subsystem's binder add its names, in subsystem order:
// support 100, index 200, freshness 300, tools 400, session 500.
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

// Everything the agent module calls, imported up front and unguarded: a
// missing dependency fails the import. The provider client libraries are not
// among them; building a session imports those.
constexpr const char* kImports[] = {
    "html",       "json",     "markdown",  "os",          "signal",     "platform", "re",
    "shlex",      "shutil",   "subprocess", "sys",        "threading",  "time",     "toon_format",
    "pathlib",    "basefacts", "runprobe",  "cipher",     "cartograph2", "editor",  "dialects",
    "pagehook",   "keepsake", "tallthread",
};

}  // namespace

NB_MODULE(colloquy, m) {
  sorvo::nbs::register_translators();
  for (const char* name : kImports) nb::module_::import_(name);
  sorvo::nbs::run_binders("colloquy", m);
}
