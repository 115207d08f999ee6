#include "colloquy/tools/settings.h"

#include <cstdlib>
#include <string_view>

#include "common/text.h"

namespace sorvo::colloquy::tools {

bool tool_philosophy_enabled() {
  const char* v = std::getenv("SORVO_TOOL_PHILOSOPHY");
  std::string_view s = text::strip(v ? v : "0");
  return !(s == "0" || s == "false" || s == "no" || s == "off");
}

std::string anthropic_effort() {
  // An empty effort fails every Anthropic request, so blank counts as unset.
  const char* v = std::getenv("SORVO_EFFORT");
  if (!v || text::strip(v).empty()) return "medium";
  return v;
}

bool pace_enabled() {
  const char* v = std::getenv("SORVO_PACE");
  return !(v && std::string_view(v) == "0");
}

}  // namespace sorvo::colloquy::tools
