// The Markdown the model writes, prepared for the renderer: a blank line goes
// before every block opener that sits right under a line of text, since the
// renderer would otherwise fold the block into the paragraph above.
#pragma once
#include <string>
#include <string_view>

namespace sorvo::colloquy {

inline constexpr const char* kMdBlockStartPattern = "^[ \\t]*(?:\\||[-*+][ \\t]|\\d+[.)][ \\t]|#{1,6}[ \\t]|>)";
inline constexpr const char* kMdFencePattern = "^[ \\t]*(?:```|~~~)";

std::string md_insert_block_breaks(std::string_view text);

// Length of the backtick or tilde run that opens a line after its blanks and
// tabs (0 when the line opens with neither).
size_t fence_run(std::string_view line);

// A backtick fence longer than any backtick or tilde run opening a line of body,
// so that the body cannot close it. With `after_marker`, a run that follows a
// line's first character counts too (the +, - or blank of a diff line).
std::string fence_for(std::string_view body, bool after_marker = false);

// Whether a URL names a scheme other than http, https or mailto.
bool url_has_unsafe_scheme(std::string_view url);

}  // namespace sorvo::colloquy
