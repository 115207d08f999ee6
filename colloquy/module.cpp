// colloquy: the agent half of the engine (support, code index, freshness,
// tools, chat session). Start-up imports the deliverables it calls, then lets
// every subsystem's binder add its names, in subsystem order:
// support 100, index 200, freshness 300, tools 400, session 500.
#include "common/nb_support.h"

namespace nb = nanobind;

NB_MODULE(colloquy, m) {
  sorvo::nbs::register_translators();
  nb::module_::import_("tallthread");
  sorvo::nbs::run_binders("colloquy", m);
}
