// Text tests shared with the code-map compiler and the file editor.
#pragma once

#include <string>
#include <string_view>

namespace sorvo::pagehook {

// True when the text holds a selector, "{", and a ":" followed by ";" before
// the next brace. Linear in the length of the text. UTF-8 in.
bool css_shaped(std::string_view text);

// The literal's source text with its prefix letters and its opening and
// closing quote delimiters replaced by spaces. UTF-8 in, UTF-8 out, the same
// number of code points.
std::string string_content(std::string_view literal_text);

}  // namespace sorvo::pagehook
