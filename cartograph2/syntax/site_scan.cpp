#include "cartograph2/syntax/site_scan.h"

#include <tree_sitter/api.h>

namespace sorvo::cartograph2 {

namespace syntax {

void scan_together(const SyntaxView& v, std::initializer_list<SiteScan*> scans) {
  if (v.root() == SyntaxView::kNone) return;
  std::vector<SiteScan*> live;
  for (SiteScan* s : scans)
    if (s) live.push_back(s);
  if (live.empty()) return;
  if (live.size() > 8) throw std::logic_error("scan_together: more than 8 scans");
  v.check_walk_depth();
  // Bit k of a symbol's mask: scan k visits nodes of that symbol.
  const uint32_t count = ts_language_symbol_count(v.language());
  std::vector<uint8_t> mask(count, 0);
  for (uint32_t s = 0; s < count; ++s)
    for (size_t k = 0; k < live.size(); ++k)
      if (live[k]->wanted.has(static_cast<TSSymbol>(s))) mask[s] |= uint8_t(1u << k);
  const uint8_t* m = mask.data();
  for (SyntaxView::Id i = 0, n = static_cast<SyntaxView::Id>(v.size()); i < n; ++i) {
    TSSymbol s = v.sym(i);
    uint8_t bits = s < count ? m[s] : 0;
    for (size_t k = 0; bits; ++k, bits >>= 1)
      if (bits & 1) live[k]->visit(i);
  }
  for (SiteScan* s : live) s->finish();
}

}  // namespace syntax

void file_sites(const SyntaxView& view, std::string_view lang, bool embedded_css, FileSites& out) {
  out.calls.clear();
  out.assigns.clear();
  out.flows.clear();
  out.css.clear();
  auto calls = syntax::call_scan(view, lang, out.calls);
  auto assigns = syntax::assign_scan(view, lang, out.assigns, false);
  auto flows = syntax::flow_scan(view, out.flows);
  auto css = embedded_css ? syntax::embedded_css_scan(view, out.css) : nullptr;
  syntax::scan_together(view, {calls.get(), assigns.get(), flows.get(), css.get()});
}

}  // namespace sorvo::cartograph2
