/*
 * Merges several extractors' walks into one pass by giving each node symbol a byte whose bits say
 * which scans want it. file_sites empties the caller's lists, builds the scans over them and runs
 * the pass, whose finish step hands the gathered sites back. file_site_kinds builds the same scans
 * but only reads the symbols they want.
 */
#include "cartograph2/syntax/site_scan.h"

#include <algorithm>

#include <tree_sitter/api.h>

namespace sorvo::cartograph2 {

namespace syntax {

void scan_together(const SyntaxView& v, std::initializer_list<SiteScan*> scans) {
  if (v.root() == SyntaxView::kNone) return;
  std::vector<SiteScan*> live;
  for (SiteScan* s : scans)
    if (s) live.push_back(s);
  if (live.empty()) return;
  // Each scan owns one bit of a `uint8_t` mask, hence the limit of eight.
  if (live.size() > 8) throw std::logic_error("scan_together: more than 8 scans");
  v.check_walk_depth();
  // Bit k of a symbol's mask: scan k visits nodes of that symbol.
  const uint32_t count = ts_language_symbol_count(v.language());
  std::vector<uint8_t> mask(count, 0);
  uint8_t* m = mask.data();
  for (size_t k = 0; k < live.size(); ++k) {
    const std::vector<uint8_t>& wanted = live[k]->wanted.bits();
    const uint8_t* w = wanted.data();
    const uint8_t bit = uint8_t(1u << k);
    for (size_t s = 0, n = std::min<size_t>(count, wanted.size()); s < n; ++s) m[s] |= w[s] ? bit : 0;
  }
  // With `past` false, symbols beyond the grammar's count, such as an ERROR node's, are skipped,
  // which also keeps the index into `m` in range.
  v.each_of(mask, false, [&](SyntaxView::Id i) {
    uint8_t bits = m[v.sym(i)];
    // A mask of 5 (binary 101) calls scans 0 and 2, in list order.
    for (size_t k = 0; bits; ++k, bits >>= 1)
      if (bits & 1) live[k]->visit(i);
  });
  for (SiteScan* s : live) s->finish();
}

}  // namespace syntax

namespace {

// The scans of file_sites, over `out`'s lists.
struct FileScans {
  FileScans(const SyntaxView& view, std::string_view lang, bool embedded_css, FileSites& out)
      : calls(syntax::call_scan(view, lang, out.calls)),
        assigns(syntax::assign_scan(view, lang, out.assigns, false)),
        flows(syntax::flow_scan(view, out.flows)),
        css(embedded_css ? syntax::embedded_css_scan(view, out.css) : nullptr) {}
  std::unique_ptr<syntax::SiteScan> calls, assigns, flows, css;
};

}  // namespace

void file_sites(const SyntaxView& view, std::string_view lang, bool embedded_css, FileSites& out) {
  // The lists must be emptied before the scans exist: a WalkScan swaps its list into the walk on
  // construction, so old sites would come back among the new.
  out.calls.clear();
  out.assigns.clear();
  out.flows.clear();
  out.css.clear();
  FileScans s(view, lang, embedded_css, out);
  syntax::scan_together(view, {s.calls.get(), s.assigns.get(), s.flows.get(), s.css.get()});
}

std::vector<uint8_t> file_site_kinds(const SyntaxView& view, std::string_view lang, bool embedded_css) {
  std::vector<uint8_t> out;
  if (view.root() == SyntaxView::kNone) return out;
  // Gives the scans lists to bind to; it is declared before them so that it outlives their
  // references.
  FileSites unused;
  FileScans s(view, lang, embedded_css, unused);
  for (syntax::SiteScan* scan : {s.calls.get(), s.assigns.get(), s.flows.get(), s.css.get()}) {
    if (!scan) continue;
    const std::vector<uint8_t>& b = scan->wanted.bits();
    if (b.size() > out.size()) out.resize(b.size(), 0);
    for (size_t i = 0; i < b.size(); ++i) out[i] |= b[i];
  }
  return out;
}

}  // namespace sorvo::cartograph2
