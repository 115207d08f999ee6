// One pass over a view's node table for the extractors that each visit the
// nodes of chosen kinds in pre-order: every extractor sees exactly the nodes,
// in the order, that its own pass would show it, so its results are the same.
#pragma once
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/syntax_view.h"

namespace sorvo::cartograph2 {

namespace syntax {

// One extractor's part of the pass: the kinds it visits and what it does there.
class SiteScan {
 public:
  virtual ~SiteScan() = default;
  virtual void visit(SyntaxView::Id n) = 0;
  // After the last node: for extractors that visit what they gathered.
  virtual void finish() {}
  SymSet wanted;
  // The tables the scan reads, held until it is done.
  std::shared_ptr<const Tables> tables;
};

// Moves `from` to the end of `to`.
template <class Site>
void move_append(std::vector<Site>& to, std::vector<Site>& from) {
  if (to.empty()) to = std::move(from);
  else for (Site& s : from) to.push_back(std::move(s));
}

// The common form: a walk with visit(Id) that gathers its sites in `out`,
// handed on when the pass ends. The walk gathers into `out`'s own storage, so
// a buffer the caller keeps from file to file keeps its capacity.
template <class Walk, class Site>
class WalkScan final : public SiteScan {
 public:
  WalkScan(Walk w, std::vector<Site>& out) : walk(std::move(w)), out_(out) { walk.out.swap(out_); }
  void visit(SyntaxView::Id n) override { walk.visit(n); }
  void finish() override { move_append(out_, walk.out); }
  Walk walk;

 private:
  std::vector<Site>& out_;
};

// Runs the scans side by side (null entries are skipped), with the depth
// check of a walk from the root.
void scan_together(const SyntaxView& v, std::initializer_list<SiteScan*> scans);

// Each extractor's scan, appending its sites to `out`; null when the
// language has nothing it looks for.
std::unique_ptr<SiteScan> call_scan(const SyntaxView& view, std::string_view lang, std::vector<CallSite>& out);
// With `bound_texts` false, an assignment that binds names carries an empty text.
std::unique_ptr<SiteScan> assign_scan(const SyntaxView& view, std::string_view lang, std::vector<AssignSite>& out,
                                      bool bound_texts = true);
std::unique_ptr<SiteScan> flow_scan(const SyntaxView& view, std::vector<FlowSite>& out);
std::unique_ptr<SiteScan> embedded_css_scan(const SyntaxView& view, std::vector<EmbeddedCssBlock>& out);

// One extractor's scan on its own: `make(out)` gives the scan.
template <class Site, class Make>
std::vector<Site> scan_alone(const SyntaxView& view, Make&& make) {
  std::vector<Site> out;
  std::unique_ptr<SiteScan> scan = make(out);
  scan_together(view, {scan.get()});
  return out;
}

}  // namespace syntax

// Calls, assignments, flow statements and (when asked, Python files only)
// embedded style sheets of one file from one pass. The file analysis reads
// the text only of the assignments that bind no name: the others carry none.
struct FileSites {
  std::vector<CallSite> calls;
  std::vector<AssignSite> assigns;
  std::vector<FlowSite> flows;
  std::vector<EmbeddedCssBlock> css;
};
// Fills `out`, whose lists are emptied first and keep their capacity.
void file_sites(const SyntaxView& view, std::string_view lang, bool embedded_css, FileSites& out);
// The symbols file_sites visits on `view`'s grammar, one byte each.
std::vector<uint8_t> file_site_kinds(const SyntaxView& view, std::string_view lang, bool embedded_css);

}  // namespace sorvo::cartograph2
