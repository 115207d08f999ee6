// HTML character references as the host's html module reads and writes them.
#pragma once
#include <string>
#include <string_view>

namespace sorvo::colloquy {

// html.escape(s, quote=True).
std::string html_escape(std::string_view s);
// html.unescape(s). Named references come from the host's HTML5 table, loaded
// by load_html_entities (GIL held, once at import); before that none decode.
std::string html_unescape(std::string_view s);
void load_html_entities();

}  // namespace sorvo::colloquy
