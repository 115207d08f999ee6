// The OpenAI-compatible chat models: alias, model id, endpoint, key variable.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::colloquy::tools {

struct ModelEntry {
  std::string alias;
  std::string model_id;
  std::string base_url;
  std::string key_env;
};

// Built once, on first use (the module's import): the hosted proxy's address is
// read from SORVO_PROXY_URL then and never again.
const std::vector<ModelEntry>& openai_models();

// The entry of an alias, or nullptr.
const ModelEntry* find_openai_model(std::string_view alias);

}  // namespace sorvo::colloquy::tools
