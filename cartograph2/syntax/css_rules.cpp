// CSS rule sets of a style sheet, and the style sheets Python files carry in
// long string literals (<style> blocks of HTML strings, or whole sheets).
#include <cstring>

#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/internal.h"
#include "cartograph2/syntax/site_scan.h"
#include "common/depth_guard.h"
#include "common/errors.h"
#include "common/regex.h"
#include "pagehook/text_shapes.h"

// Weak so that a core library built without pagehook still loads; the finder
// then refuses to run instead of the whole library failing to load.
namespace sorvo::pagehook {
// Gets CSS from two sources: a style sheet's own text, parsed into rule records, and long string
// literals of another language, from which whole sheets or style blocks are cut. The literal scan
// tests raw bytes first, then decodes and applies the costlier patterns. Each block comes with its
// starting row, while rule extraction adds a base line to the rows of its own parse. The literal
// scan depends on two weakly linked functions and checks for them before it starts; rule
// extraction does not need them.
[[gnu::weak]] bool css_shaped(std::string_view text);
[[gnu::weak]] std::string string_content(std::string_view literal_text);
}  // namespace sorvo::pagehook

namespace sorvo::cartograph2 {

using Id = SyntaxView::Id;

namespace {

constexpr uint32_t kLiteralMinBytes = 150;  // literals of at most this many bytes are skipped
constexpr size_t kSelectorMaxChars = 120;
constexpr size_t kValueMaxChars = 100;

// The lazy group stops at the first closing tag, so two style blocks in one string give two
// matches; DOTALL lets a block span lines.
const re::Regex& style_block_re() {
  static const re::Regex r("<style[^>]*>(.*?)</style>", re::DOTALL);
  return r;
}
// Signs of script code, which has braces as a sheet does; one hit is enough to reject a literal.
const re::Regex& js_markers_re() {
  static const re::Regex r(
      "=>|\\$\\{|===|!==|&&|\\bdocument\\.|\\bconsole\\.|getElementById|querySelector|addEventListener|"
      "\\.classList|\\bfunction\\s*\\(|\\bconst\\s+[\\w$]+\\s*=");
  return r;
}
const re::Regex& comment_re() {
  static const re::Regex r("/\\*.*?\\*/", re::DOTALL);
  return r;
}
// Matches one leading template slot and the space after it, so `__THEME__ .btn` is kept as `.btn`.
const re::Regex& placeholder_re() {
  static const re::Regex r("^__[A-Z0-9_]+__\\s+");
  return r;
}
const re::Regex& ws_re() {
  static const re::Regex r("\\s+");
  return r;
}

std::string prefix(std::string_view s, size_t n) { return std::string(text::cp_prefix(s, n)); }

struct EmbeddedWalk {
  const SyntaxView& v;
  const syntax::SymSet& strings;
  std::vector<EmbeddedCssBlock> out;

  void literal(Id n) {
    // A style block needs "<style", a sheet needs a "{": decoding and the
    // quote blanking neither make nor break either, so the raw bytes tell.
    std::string_view b = v.bytes(n);
    const bool style = b.find("<style") != std::string_view::npos;
    if (!style && b.find('{') == std::string_view::npos) return;
    std::string t = pagehook::string_content(v.text(n));
    int64_t row = v.row(n);
    bool any = false;
    if (style) style_block_re().finditer(t, [&](const re::Match& m) {
      any = true;
      long at = m.start(1);
      int64_t lf = 0;
      // Counts line breaks in the decoded text up to the block's content: a literal on row 10 with
      // two breaks before it gives row 12.
      for (long i = 0; i < at; ++i) lf += t[static_cast<size_t>(i)] == '\n';
      out.push_back({std::string(m.group(1)), row + lf});
      return true;
    });
    // A literal with complete style blocks yields just those. One with an opening tag but no
    // closing tag goes on to the whole-sheet test.
    if (any) return;
    if (!pagehook::css_shaped(t)) return;
    // CSS comments are removed for this test only, so a script-like word inside one does not
    // reject the sheet.
    if (js_markers_re().search(comment_re().sub("", t))) return;
    out.push_back({std::move(t), row});
  }

  void visit(Id n) {
    // Measures the whole node in source bytes: 150 is skipped, 151 is read.
    if (strings.has(v.sym(n)) && v.end_byte(n) - v.start_byte(n) > kLiteralMinBytes) literal(n);
  }
};

struct RuleWalk {
  const SyntaxView& v;
  int64_t base;
  Array out;
  DepthGuard g;

  Array declarations(Id block) {
    Array decls;
    if (block == SyntaxView::kNone) return decls;
    v.each_child(block, [&](Id d) {
      if (!v.is(d, "declaration")) return;
      std::string t = v.norm(d);
      // Splitting at the first colon leaves later ones in the value, as in `background:
      // url(data:x)`.
      size_t colon = t.find(':');
      if (colon == std::string::npos) return;
      std::string_view prop = text::strip(std::string_view(t).substr(0, colon));
      if (prop.empty()) return;
      std::string_view val = text::strip(std::string_view(t).substr(colon + 1));
      // The second strip removes space that stood before the semicolon: "red ;" becomes "red " and
      // then "red".
      val = text::strip(text::rstrip_chars(val, ";"));
      Object decl;
      decl.push("property", std::string(prop));
      decl.push("value", prefix(val, kValueMaxChars));
      decl.push("line", base + v.row(d) + 1);
      decls.emplace_back(std::move(decl));
    });
    return decls;
  }

  void rule_set(Id n) {
    Id sel = SyntaxView::kNone, block = SyntaxView::kNone;
    v.each_child(n, [&](Id k) {
      if (sel == SyntaxView::kNone && std::strstr(v.type(k), "selector")) sel = k;
      if (block == SyntaxView::kNone && v.is(k, "block")) block = k;
    });
    std::string raw = sel == SyntaxView::kNone ? std::string() : v.text(sel);
    // Comments and outer space go first because the placeholder pattern is anchored at the start.
    // Each comment becomes a space, so the names around it do not run together.
    std::string s(text::strip(comment_re().sub(" ", raw)));
    s = placeholder_re().sub("", s, 1);
    s = std::string(text::strip(ws_re().sub(" ", s)));
    Array decls = declarations(block);
    // A rule whose selector is missing, or empty after cleaning, is dropped with its declarations.
    if (s.empty()) return;
    Object rule;
    rule.push("selector", prefix(s, kSelectorMaxChars));
    rule.push("line", base + v.row(n) + 1);
    rule.push("end_line", base + v.end_row(n) + 1);
    rule.push("declarations", std::move(decls));
    out.emplace_back(std::move(rule));
  }

  // Goes on into the children after recording a rule, so a nested rule set gets its own record
  // after its parent's. Its declarations are not repeated in the parent, which reads only direct
  // children of its block.
  void visit(Id n) {
    DepthGuard::Enter e(g);
    if (v.is(n, "rule_set")) rule_set(n);
    v.each_child(n, [&](Id k) { visit(k); });
  }
};

}  // namespace

namespace syntax {

std::unique_ptr<SiteScan> embedded_css_scan(const SyntaxView& view, std::vector<EmbeddedCssBlock>& out) {
  if (view.root() == SyntaxView::kNone) return nullptr;
  // An unlinked weak function has a null address; testing both here raises an error before any
  // literal could call one.
  if (!pagehook::css_shaped || !pagehook::string_content)
    throw std::logic_error("find_embedded_css needs pagehook in the core library");
  auto T = current();
  auto scan = std::make_unique<WalkScan<EmbeddedWalk, EmbeddedCssBlock>>(
      EmbeddedWalk{view, T->lang(view.language()).string_node, {}}, out);
  scan->wanted = scan->walk.strings;
  scan->tables = std::move(T);
  return scan;
}

}  // namespace syntax

std::vector<EmbeddedCssBlock> find_embedded_css(const SyntaxView& view) {
  return syntax::scan_alone<EmbeddedCssBlock>(
      view, [&](std::vector<EmbeddedCssBlock>& out) { return syntax::embedded_css_scan(view, out); });
}

std::vector<EmbeddedCssBlock> find_embedded_css(TSNode root, std::string_view source) {
  return find_embedded_css(SyntaxView(root, source));
}

Array extract_css_rules(std::string_view css_text, int64_t base_line) {
  auto tree = grammar::parse("css", css_text);
  // Only a missing tree raises this. Malformed CSS still parses, with error nodes in the tree, and
  // the rule sets found in it are returned.
  if (!tree) throw ValueError("no grammar for css");
  SyntaxView view(ts_tree_root_node(tree.get()), css_text);
  RuleWalk rw{view, base_line, {}, DepthGuard()};
  rw.visit(view.root());
  // A member of a local object is not moved implicitly on return, so without std::move the array
  // would be copied.
  return std::move(rw.out);
}

}  // namespace sorvo::cartograph2
