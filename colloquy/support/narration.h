// Texts of the live chat bubbles that follow writes and shell runs, and the
// test of whether a shell command likely changed the file tree.
#pragma once
#include <string>
#include <string_view>

namespace sorvo::colloquy {

inline constexpr const char* kTreeMutatingPattern =
    "(?:^|[|&;]|\\bsudo\\b|\\bxargs\\b)\\s*(rm|rmdir|unlink|del|erase|mv|move|cp|copy|mkdir|md|touch|git\\s+(?:rm|mv|"
    "checkout|switch|reset|restore|apply|clean|revert|stash))\\b";
inline constexpr const char* kRedirectPattern = "(?<![0-9&])>>?\\s*[^&|\\s]";

inline constexpr size_t kNarrationCap = 6000;

bool command_mutates_tree(std::string_view command);

// A fenced block for the recorder, its fence longer than any run in the body.
std::string fenced_bubble(std::string_view info, std::string_view body, bool diff = false);

// The diff bubble for a unified diff body; empty when the body is blank.
std::string diff_bubble(std::string_view diff_body);

// The console bubble: the dollar line and what the command printed.
std::string console_bubble(std::string_view command, std::string_view out, std::string_view err, bool timed_out,
                           std::string_view timeout_s);

// The label of a written file: its last path component, either separator.
std::string file_label(std::string_view path);

}  // namespace sorvo::colloquy
