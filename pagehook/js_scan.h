// Script lookup scanner: DOM lookups with a literal first argument.
#pragma once

#include <string_view>

#include "common/value.h"

namespace sorvo::pagehook {

// JsRef records in text order; line is base_line + line feeds before + 1.
Array scan_js(std::string_view js_text, long long base_line);

}  // namespace sorvo::pagehook
