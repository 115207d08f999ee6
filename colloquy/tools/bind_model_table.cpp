// OPENAI_MODELS: alias -> (model id, base URL, key variable), in table order.
#include "colloquy/tools/model_table.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

void bind(nb::module_& m) {
  nb::dict models;
  for (const auto& e : sorvo::colloquy::tools::openai_models())
    models[nb::str(e.alias.c_str())] = nb::make_tuple(nb::str(e.model_id.c_str()), nb::str(e.base_url.c_str()),
                                                      nb::str(e.key_env.c_str()));
  m.attr("OPENAI_MODELS") = models;
}

}  // namespace

SORVO_BINDER("colloquy", 400, bind);
