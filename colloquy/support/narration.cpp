/*
 * Decides from a command's text whether it may have changed files, and builds the fenced Markdown
 * shown for diffs and console runs. Both bubbles shorten their body first and then share one
 * fencing step, so the fence is measured on the text that is shown and the closing fence is not
 * cut off.
 */
#include "colloquy/support/narration.h"

#include "colloquy/support/markdown_html.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::colloquy {

namespace {

const re::Regex& tree_mutating_re() {
  static const re::Regex r(kTreeMutatingPattern, re::IGNORECASE);
  return r;
}

const re::Regex& redirect_re() {
  static const re::Regex r(kRedirectPattern);
  return r;
}

}  // namespace

bool command_mutates_tree(std::string_view command) {
  if (command.empty()) return false;
  // Either pattern is enough: "git stash" hits the first and "echo a > b" the second, while "make
  // 2>&1" hits neither.
  return tree_mutating_re().search(command).has_value() || redirect_re().search(command).has_value();
}

std::string fenced_bubble(std::string_view info, std::string_view body, bool diff) {
  std::string fence = fence_for(body, diff);
  std::string out = fence;
  out.append(info).append("\n").append(body).append("\n").append(fence);
  return out;
}

std::string diff_bubble(std::string_view diff_body) {
  if (text::strip(diff_body).empty()) return {};
  return fenced_bubble("diff", text::cut(diff_body, kNarrationCap, "\n@@ ...diff truncated... @@"), true);
}

std::string console_bubble(std::string_view command, std::string_view out, std::string_view err, bool timed_out,
                           std::string_view timeout_s) {
  std::string output(out);
  output.append(err);
  output = std::string(text::rstrip(output));
  if (timed_out) {
    output.append("\n[timed out after ").append(timeout_s).append("s]");
    // With no output the appended note starts with a line break, which this strip removes.
    output = std::string(text::strip(output));
  }
  std::string block = "$ ";
  block.append(command);
  block.append("\n");
  block.append(output.empty() ? std::string_view("(no output)") : std::string_view(output));
  return fenced_bubble("console", text::cut(block, kNarrationCap, "\n...[output truncated]"));
}

std::string file_label(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  size_t slash = p.rfind('/');
  // A path ending in a separator, such as "a/b/", gives an empty label.
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace sorvo::colloquy
