/*
 * Holds the table that turns a short model alias into a model id, an endpoint and the name of a
 * key variable. The first call of either public function builds the table, reading the proxy
 * address from the environment at that moment, and later calls share it unchanged. Lookup walks
 * the table in order and hands out a pointer into it, so callers own nothing and must not free it.
 */
#include "colloquy/tools/model_table.h"

#include <cstdlib>

namespace sorvo::colloquy::tools {

namespace {

// Provider endpoints, in one place.
constexpr const char* kGroq = "https://api.groq.com/openai/v1";
constexpr const char* kMoonshot = "https://api.moonshot.ai/v1";
constexpr const char* kDeepSeek = "https://api.deepseek.com/v1";
constexpr const char* kOpenAI = "https://api.openai.com/v1";
constexpr const char* kOpenRouter = "https://openrouter.ai/api/v1";
constexpr const char* kDashScopeUS = "https://dashscope-us.aliyuncs.com/compatible-mode/v1";
// The reserved .invalid domain never resolves, so the proxy token cannot reach
// a host nobody here controls unless an operator names the proxy.
constexpr const char* kProxyDefault = "https://proxy.sorvo.invalid/v1";

// The name of the environment variable, not the key itself; the table holds no secret.
constexpr const char* kKey = "NONANTHROPIC_API_KEY";

std::vector<ModelEntry> build() {
  const char* proxy = std::getenv("SORVO_PROXY_URL");
  // Copied into a string at once, so a later change to the environment cannot alter the entry.
  std::string proxy_url = proxy ? proxy : kProxyDefault;
  return {
      {"groq", "llama-3.3-70b-versatile", kGroq, kKey},
      {"groq-oss", "openai/gpt-oss-120b", kGroq, kKey},
      {"kimi", "kimi-k2-0711-preview", kMoonshot, kKey},
      {"deepseek", "deepseek-flash", kDeepSeek, kKey},
      {"deepseek-pro", "deepseek-v4-pro", kDeepSeek, kKey},
      {"sorvo", "deepseek-flash", proxy_url, "SORVO_TOKEN"},
      {"gpt", "gpt-5.6-terra", kOpenAI, kKey},
      {"gpt52", "gpt-5.2", kOpenAI, kKey},
      {"gemini", "google/gemini-3.5-flash", kOpenRouter, kKey},
      {"qwen", "qwen/qwen3-coder", kOpenRouter, kKey},
      {"qwen-flash", "qwen/qwen3-coder-flash", kOpenRouter, kKey},
      {"qwen-next", "qwen/qwen3-coder-next", kOpenRouter, kKey},
      {"qwen-30b", "qwen/qwen3-coder-30b-a3b-instruct", kOpenRouter, kKey},
      {"glm", "z-ai/glm-4.7-flash", kOpenRouter, kKey},
      {"codestral", "mistralai/codestral-2508", kOpenRouter, kKey},
      {"glm-full", "z-ai/glm-4.7", kOpenRouter, kKey},
      {"devstral", "mistralai/devstral-2512", kOpenRouter, kKey},
      {"kimi-k2", "moonshotai/kimi-k2", kOpenRouter, kKey},
      {"deepseek-or", "deepseek/deepseek-v4-flash", kOpenRouter, kKey},
      {"qwen-flash-direct", "qwen3-coder-flash", kDashScopeUS, kKey},
      {"qwen-plus-direct", "qwen3-coder-plus", kDashScopeUS, kKey},
  };
}

}  // namespace

const std::vector<ModelEntry>& openai_models() {
  // Initialisation of a local static is thread-safe and happens once. The const vector never
  // grows, so pointers to its entries stay valid.
  static const std::vector<ModelEntry> table = build();
  return table;
}

// Compares the whole alias, case included: "kimi" does not match "kimi-k2". The first match wins,
// so a repeated alias would hide the later row.
const ModelEntry* find_openai_model(std::string_view alias) {
  for (const auto& e : openai_models())
    if (e.alias == alias) return &e;
  return nullptr;
}

}  // namespace sorvo::colloquy::tools
