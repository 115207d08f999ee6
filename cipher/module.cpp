// cipher: the keyed stream cipher with an integrity tag behind every on-disk
// cache of the agent.
#include "common/nb_support.h"

namespace nb = nanobind;

NB_MODULE(cipher, m) {
  sorvo::nbs::register_translators();
  sorvo::nbs::run_binders("cipher", m);
}
