/*
 * Turns parsed CSS into rule records and splits style attributes into declarations. scan_css walks
 * the syntax tree recursively, handing down the prelude of the enclosing conditional block, and
 * each rule set found adds one record to a shared list. Inline styles need no grammar and are
 * split by hand.
 */
#include "pagehook/css_scan.h"

#include "common/depth_guard.h"
#include "common/text.h"
#include "pagehook/selector.h"
#include "pagehook/ts_util.h"

namespace sorvo::pagehook {

namespace {

struct CssScan {
  std::string_view source;
  long long base_line;
  Array rules;
  DepthGuard guard;

  void rule_set(TSNode node, const Value& ctx) {
    TSNode sel{}, block{};
    each_child(node, [&](TSNode c) {
      const char* type = ts_node_type(c);
      // The first child whose type name contains "selector" is taken, whereas the block must match
      // exactly.
      if (ts_node_is_null(sel) && std::strstr(type, "selector")) sel = c;
      if (ts_node_is_null(block) && std::strcmp(type, "block") == 0) block = c;
      return true;
    });
    std::string selector = ts_node_is_null(sel) ? std::string() : text::collapse_ws(node_text(sel, source));
    Object decls;
    if (!ts_node_is_null(block)) {
      each_child(block, [&](TSNode d) {
        if (!is_type(d, "declaration")) return true;
        std::string txt = text::collapse_ws(node_text(d, source));
        // Only the first colon separates, so `--k: a:b` gives property `--k` and value `a:b`.
        size_t colon = txt.find(':');
        if (colon == std::string::npos) return true;
        std::string_view prop = text::strip(std::string_view(txt).substr(0, colon));
        std::string_view value = text::strip(std::string_view(txt).substr(colon + 1));
        // The declaration's text can include its semicolon. The second strip removes the space
        // that stood before it, turning "red ;" into "red".
        value = text::strip(text::rstrip_chars(value, ";"));
        if (!prop.empty()) decls.set(std::string(prop), Value(text::cp_prefix(value, kValueCap)));
        return true;
      });
    }
    if (selector.empty()) return;
    Object rule;
    rule.push("selector", Value(text::cp_prefix(selector, kSelectorCap)));
    // Targets come from the full selector; only the stored text is cut.
    rule.push("targets", Value(parse_selector(selector)));
    rule.push("declarations", Value(std::move(decls)));
    rule.push("specificity", Value());
    rule.push("at_context", ctx);
    rule.push("start_line", Value(base_line + start_row(node) + 1));
    rule.push("end_line", Value(base_line + end_row(node) + 1));
    rules.push_back(Value(std::move(rule)));
  }

  void visit(TSNode node, const Value& ctx) {
    DepthGuard::Enter enter(guard);
    const char* type = ts_node_type(node);
    if (!std::strcmp(type, "media_statement") || !std::strcmp(type, "supports_statement") ||
        !std::strcmp(type, "keyframes_statement")) {
      std::string txt = node_text(node, source);
      size_t brace = txt.find('{');
      // With no brace in the text, the whole statement serves as the prelude.
      Value prelude(brace == std::string::npos ? std::string(text::strip(txt))
                                               : text::collapse_ws(std::string_view(txt).substr(0, brace)));
      TSNode block = first_child_of_type(node, "block");
      // A statement without a direct child of type block adds no rules.
      if (ts_node_is_null(block)) return;
      // The inner prelude replaces the outer one: a rule in a supports block inside a media block
      // carries only the supports text.
      each_child(block, [&](TSNode c) { visit(c, prelude); return true; });
      return;
    }
    if (!std::strcmp(type, "rule_set")) {
      rule_set(node, ctx);
      return;
    }
    each_child(node, [&](TSNode c) { visit(c, ctx); return true; });
  }
};

}  // namespace

Array scan_css(std::string_view css_text, long long base_line) {
  grammar::TreePtr tree = parse_or_throw("css", css_text);
  // Nodes point into the tree, so it has to live until the walk is over.
  CssScan scan{css_text, base_line, {}, {}};
  scan.visit(ts_tree_root_node(tree.get()), Value());
  return std::move(scan.rules);
}

Object parse_inline_style(std::string_view style_text) {
  Object out;
  for (std::string_view piece : text::split(style_text, ";")) {
    size_t colon = piece.find(':');
    // Pieces without a colon, such as the empty one after a final semicolon, are skipped: "color:
    // red;" yields just color.
    if (colon == std::string_view::npos) continue;
    std::string_view prop = text::strip(piece.substr(0, colon));
    std::string_view value = text::strip(piece.substr(colon + 1));
    if (!prop.empty()) out.set(std::string(prop), Value(text::cp_prefix(value, kValueCap)));
  }
  return out;
}

}  // namespace sorvo::pagehook
