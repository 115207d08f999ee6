/*
 * Walks the syntax tree of a piece of HTML and makes one record per element, numbered in document
 * order and linked to its parent by number. The bodies of style and script elements are copied out
 * with their starting row, so that a later scan of that text can report lines of the whole file.
 * The counter, the results and the depth guard are shared by the whole recursion.
 */
#include "pagehook/html_scan.h"

#include <optional>

#include "common/depth_guard.h"
#include "common/text.h"
#include "pagehook/css_scan.h"
#include "pagehook/ts_util.h"

namespace sorvo::pagehook {

namespace {

struct TagAndAttrs {
  std::string tag;
  Object attrs;
};

TagAndAttrs tag_and_attrs(TSNode open, std::string_view source) {
  TagAndAttrs out;
  each_child(open, [&](TSNode c) {
    if (is_type(c, "tag_name")) {
      out.tag = node_text(c, source);
    } else if (is_type(c, "attribute")) {
      // An attribute without a value keeps the empty string, and one without a name is dropped.
      std::optional<std::string> name;
      std::string value;
      each_child(c, [&](TSNode a) {
        if (is_type(a, "attribute_name")) {
          name = node_text(a, source);
        } else if (is_type(a, "quoted_attribute_value")) {
          TSNode inner = first_child_of_type(a, "attribute_value");
          // Quotes with nothing between them may have no inner value node; stripping the quote
          // marks then leaves an empty string.
          value = ts_node_is_null(inner) ? std::string(text::strip_chars(node_text(a, source), "\"'"))
                                         : node_text(inner, source);
        } else if (is_type(a, "attribute_value")) {
          value = node_text(a, source);
        }
        return true;
      });
      if (name && !name->empty()) out.attrs.set(std::move(*name), Value(std::move(value)));
    }
    return true;
  });
  return out;
}

struct Walker {
  std::string_view source;
  long long base_line;
  long long next_n;
  HtmlScan out;
  DepthGuard guard;

  void walk(TSNode node, const Value& parent_n) {
    DepthGuard::Enter enter(guard);
    each_child(node, [&](TSNode child) {
      const char* type = ts_node_type(child);
      bool is_style = !std::strcmp(type, "style_element");
      bool is_script = !std::strcmp(type, "script_element");
      if (!is_style && !is_script && std::strcmp(type, "element")) {
        // Other nodes are transparent: they get no number, and elements below them keep the same
        // parent.
        walk(child, parent_n);
        return true;
      }
      TSNode open{};
      each_child(child, [&](TSNode c) {
        if (is_type(c, "start_tag") || is_type(c, "self_closing_tag")) { open = c; return false; }
        return true;
      });
      // An element with no opening tag still gets a record and a number, with an empty tag and no
      // attributes.
      TagAndAttrs ta = ts_node_is_null(open) ? TagAndAttrs{} : tag_and_attrs(open, source);
      // Numbered before its children are walked. From first_n 0, a div holding a p and followed by
      // a span gives div 0, p 1 and span 2, with parents null, 0 and null.
      long long n = next_n++;
      Object el;
      el.push("n", Value(n));
      el.push("tag", Value(ta.tag));
      const Value* id = ta.attrs.find("id");
      el.push("id", id ? *id : Value());
      Array classes;
      if (const Value* cls = ta.attrs.find("class"))
        for (std::string_view w : text::split_ws(cls->as_string())) classes.push_back(Value(w));
      el.push("classes", Value(std::move(classes)));
      const Value* style = ta.attrs.find("style");
      // Must be parsed before `attrs` is moved on the next line, because `style` points into that
      // object.
      Object inline_style = parse_inline_style(style ? std::string_view(style->as_string()) : std::string_view());
      el.push("attrs", Value(std::move(ta.attrs)));
      el.push("inline_style", Value(std::move(inline_style)));
      el.push("parent", parent_n);
      el.push("start_line", Value(base_line + start_row(child) + 1));
      el.push("end_line", Value(base_line + end_row(child) + 1));
      out.elements.push_back(Value(std::move(el)));
      if (is_style || is_script) {
        TSNode raw = first_child_of_type(child, "raw_text");
        // The row is kept 0-based since the scanners add 1 themselves: a body starting on row 4
        // has its first line reported as 5. An element without a body adds no region.
        if (!ts_node_is_null(raw))
          (is_style ? out.css_regions : out.js_regions).push_back({node_text(raw, source), base_line + start_row(raw)});
      }
      walk(child, Value(n));
      return true;
    });
  }
};

}  // namespace

HtmlScan scan_html(std::string_view html_text, long long base_line, long long first_n) {
  grammar::TreePtr tree = parse_or_throw("html", html_text);
  Walker w{html_text, base_line, first_n, {}, {}};
  w.walk(ts_tree_root_node(tree.get()), Value());
  return std::move(w.out);
}

}  // namespace sorvo::pagehook
