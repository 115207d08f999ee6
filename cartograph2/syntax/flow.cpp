// Flow statements: returns, raises and the like kept whole, and the first
// line of block statements, each as one short line of text.
#include <bit>
#include <cstdint>
#include <cstring>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/internal.h"
#include "cartograph2/syntax/site_scan.h"
#include "common/depth_guard.h"

namespace sorvo::cartograph2 {

using Id = SyntaxView::Id;

namespace {

// Length of the first line of raw UTF-8 bytes, at the boundaries of
// str.splitlines. Each boundary is a whole encoded character that never
// belongs to a longer sequence, so raw bytes and decoded text agree.
size_t first_line_len(std::string_view b) {
  const size_t n = b.size();
  for (size_t i = 0; i < n; ++i) {
    // Bytes 0x20-0x7F end no line: skipped eight per test. A byte outside
    // them has its high bit set in w or in w - 0x20.. (no borrow reaches the
    // lowest such byte), so the lowest flagged byte is the first to look at.
    if constexpr (std::endian::native == std::endian::little) {
      while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, b.data() + i, 8);
        const uint64_t stop = (w | (w - 0x2020202020202020ULL)) & 0x8080808080808080ULL;
        if (stop) {
          i += static_cast<size_t>(__builtin_ctzll(stop)) >> 3;
          break;
        }
        i += 8;
      }
      if (i == n) break;
    }
    unsigned char c = static_cast<unsigned char>(b[i]);
    switch (c) {
      case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
        return i;
      case 0xC2:
        if (i + 1 < b.size() && static_cast<unsigned char>(b[i + 1]) == 0x85) return i;
        break;
      case 0xE2:
        if (i + 2 < b.size() && static_cast<unsigned char>(b[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(b[i + 2]) == 0xA8 || static_cast<unsigned char>(b[i + 2]) == 0xA9))
          return i;
        break;
      default:
        break;
    }
  }
  return b.size();
}

struct Flow {
  const SyntaxView& v;
  const syntax::Lang& C;
  std::vector<FlowSite> out;
  // Each line is made here, then copied once into its record.
  std::string t;

  void visit(Id n) {
    if (v.named(n)) {
      t.clear();
      TSSymbol s = v.sym(n);
      if (C.flow_full.has(s)) {
        syntax::norm_cap100_into(v, n, t);
      } else if (C.flow_header.has(s)) {
        std::string_view b = v.bytes(n);
        b = b.substr(0, first_line_len(b));
        // Valid UTF-8 (nearly every line) is its own decoded text.
        if (text::is_valid_utf8(b)) text::append_collapse_ws_prefix(t, b, b.size());
        else text::append_collapse_ws_prefix(t, text::decode_utf8_replace(b), SIZE_MAX);
        // An opening brace is one ASCII byte, never part of a longer character.
        std::string_view head = t;
        while (!head.empty() && head.back() == '{') head.remove_suffix(1);
        std::string_view kept = text::strip(head);
        const size_t from = static_cast<size_t>(kept.data() - t.data());
        t.erase(from + kept.size()).erase(0, from);
        syntax::cap_in_place(t, 100, "...");
      }
      if (!t.empty()) out.push_back({v.start_byte(n), v.line(n), Value(std::string_view(t))});
    }
  }
};

}  // namespace

namespace syntax {

std::unique_ptr<SiteScan> flow_scan(const SyntaxView& view, std::vector<FlowSite>& out) {
  if (view.root() == SyntaxView::kNone) return nullptr;
  auto T = current();
  auto scan = std::make_unique<WalkScan<Flow, FlowSite>>(Flow{view, T->lang(view.language()), {}, {}}, out);
  scan->wanted = scan->walk.C.flow_full;
  scan->wanted.add(scan->walk.C.flow_header);
  scan->tables = std::move(T);
  return scan;
}

}  // namespace syntax

std::vector<FlowSite> flow_sites(const SyntaxView& view) {
  return syntax::scan_alone<FlowSite>(view, [&](std::vector<FlowSite>& out) { return syntax::flow_scan(view, out); });
}

Array find_flow_statements(const SyntaxView& view) {
  Array out;
  for (FlowSite& f : flow_sites(view)) {
    Object rec;
    rec.push("start_byte", f.start_byte);
    rec.push("line", f.line);
    rec.push("text", std::move(f.text));
    out.emplace_back(std::move(rec));
  }
  return out;
}

Array find_flow_statements(TSNode root, std::string_view source) {
  return find_flow_statements(SyntaxView(root, source));
}

}  // namespace sorvo::cartograph2
