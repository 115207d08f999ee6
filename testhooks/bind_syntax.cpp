// Test hooks of the code map's syntax extractors: each parses a snippet and
// returns the extractor's records as the host would see them.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <chrono>
#include <cstring>

#include "cartograph2/syntax/receiver_clause.h"
#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "common/grammar.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace c2 = sorvo::cartograph2;

namespace {

std::string bytes_of(nb::bytes b) { return std::string(b.c_str(), b.size()); }

sorvo::grammar::TreePtr parse_or_throw(const std::string& lang, const std::string& src) {
  auto tree = sorvo::grammar::parse(lang, src);
  if (!tree) throw sorvo::ValueError("no grammar for " + lang);
  return tree;
}

using Extractor = sorvo::Array (*)(TSNode, std::string_view, std::string_view);

// Parses and runs one extractor without the GIL, as the per-file analysis does.
nb::object run(Extractor fn, const std::string& lang, nb::bytes src) {
  c2::syntax::ensure_loaded();
  std::string source = bytes_of(src);
  sorvo::Array out = sorvo::py::without_gil([&] {
    auto tree = parse_or_throw(lang, source);
    return fn(ts_tree_root_node(tree.get()), source, lang);
  });
  return sorvo::nbs::to_py(sorvo::Value(std::move(out)));
}

sorvo::Array flow(TSNode root, std::string_view src, std::string_view) { return c2::find_flow_statements(root, src); }

const std::pair<const char*, Extractor> kExtractors[] = {
    {"find_calls", c2::find_calls},
    {"find_assignments", c2::find_assignments},
    {"find_flow_statements", flow},
    {"find_mentions", c2::find_mentions},
    {"find_require_imports", c2::find_require_imports},
    {"find_statement_imports", c2::find_statement_imports},
    {"find_call_based_imports", c2::find_call_based_imports},
    {"find_reexport_imports", c2::find_reexport_imports},
};

// Named children of every node of type `type`, in walk order (a small fixture helper).
void nodes_of_type(TSNode n, const char* type, std::vector<TSNode>& out) {
  if (!std::strcmp(ts_node_type(n), type)) out.push_back(n);
  TSTreeCursor c = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&c)) do
      nodes_of_type(ts_tree_cursor_current_node(&c), type, out);
    while (ts_tree_cursor_goto_next_sibling(&c));
  ts_tree_cursor_delete(&c);
}

void bind(nb::module_& m) {
  for (const auto& [name, fn] : kExtractors) {
    Extractor f = fn;
    m.def((std::string("syntax_") + name).c_str(),
          [f](const std::string& lang, nb::bytes src) { return run(f, lang, src); }, nb::arg("lang"), nb::arg("source"));
  }
  m.def("syntax_load_tables", [](nb::handle ns) {
    sorvo::cartograph2::syntax::load_from(ns.ptr());
  });
  m.def("syntax_reload_tables", [] {
    nb::object mod = nb::module_::import_("dialects");
    sorvo::cartograph2::syntax::load_from(mod.ptr());
  });
  m.def("syntax_find_embedded_css", [](nb::bytes src) {
    c2::syntax::ensure_loaded();
    std::string source = bytes_of(src);
    auto blocks = sorvo::py::without_gil([&] {
      auto tree = parse_or_throw("python", source);
      return c2::find_embedded_css(ts_tree_root_node(tree.get()), source);
    });
    std::vector<std::pair<std::string, int64_t>> out;
    for (auto& b : blocks) out.emplace_back(std::move(b.css_text), b.base_line);
    return out;
  });
  m.def("syntax_extract_css_rules", [](const std::string& css_text, int64_t base_line) {
    sorvo::Array out = sorvo::py::without_gil([&] { return c2::extract_css_rules(css_text, base_line); });
    return sorvo::nbs::to_py(sorvo::Value(std::move(out)));
  });
  // One (type name, variable name) pair per node of `method_type`, read from its `field` child.
  m.def("syntax_receiver_type_name", [](const std::string& lang, nb::bytes src, const std::string& method_type,
                                        const std::string& field) {
    std::string source = bytes_of(src);
    auto tree = parse_or_throw(lang, source);
    std::vector<TSNode> methods;
    nodes_of_type(ts_tree_root_node(tree.get()), method_type.c_str(), methods);
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> out;
    for (TSNode n : methods)
      out.push_back(c2::receiver_type_name(
          ts_node_child_by_field_name(n, field.data(), static_cast<uint32_t>(field.size())), source));
    return out;
  });
  // Where the flattened view and ts_node_child_by_field_id disagree: the first
  // child of every node in each field of the grammar.
  m.def("syntax_view_mismatches", [](const std::string& lang, nb::bytes src) {
    std::string source = bytes_of(src);
    auto tree = parse_or_throw(lang, source);
    c2::SyntaxView view(ts_tree_root_node(tree.get()), source);
    const TSLanguage* l = view.language();
    uint32_t fields = ts_language_field_count(l);
    std::vector<std::string> out;
    for (c2::SyntaxView::Id i = 0; i < view.size(); ++i) {
      TSNode n = view.node(i);
      for (TSFieldId f = 1; f <= fields; ++f) {
        TSNode want = ts_node_child_by_field_id(n, f);
        TSNode got = view.node(view.field(i, f));
        if (ts_node_is_null(want) != ts_node_is_null(got) || (!ts_node_is_null(want) && !ts_node_eq(want, got)))
          out.push_back(std::string(ts_node_type(n)) + "." + ts_language_field_name_for_id(l, f));
      }
    }
    return out;
  });
  // Where a view's per-node facts disagree with a cursor's own walk: each
  // child's field (0 below an ERROR node) and each node's named flag, for two
  // views of the source. The first reads every field on first ask; the
  // second, after what the first learned, reads some in its walk.
  m.def("syntax_view_child_mismatches", [](const std::string& lang, nb::bytes src) {
    std::string source = bytes_of(src);
    auto tree = parse_or_throw(lang, source);
    std::vector<std::string> out;
    c2::SyntaxView::forget_field_kinds(ts_tree_language(tree.get()));
    for (int pass = 0; pass < 2; ++pass) {
      c2::SyntaxView view(ts_tree_root_node(tree.get()), source);
      for (c2::SyntaxView::Id i = 0; i < view.size(); ++i) {
        TSNode n = view.node(i);
        if (view.named(i) != ts_node_is_named(n)) out.push_back("named " + std::string(ts_node_type(n)));
        TSTreeCursor c = ts_tree_cursor_new(n);
        bool more = ts_tree_cursor_goto_first_child(&c);
        for (c2::SyntaxView::Id ch = view.first_child(i); ch != c2::SyntaxView::kNone; ch = view.next_sibling(ch)) {
          TSFieldId want = !more || ts_node_symbol(n) == static_cast<TSSymbol>(-1) ? 0 : ts_tree_cursor_current_field_id(&c);
          if (view.field_of(ch) != want)
            out.push_back(std::to_string(pass) + " " + ts_node_type(n) + " > " + ts_node_type(view.node(ch)));
          more = more && ts_tree_cursor_goto_next_sibling(&c);
        }
        ts_tree_cursor_delete(&c);
      }
    }
    return out;
  });
  // Where the view's node lookups disagree with tree-sitter's: each range
  // (start, end) looked up by descendant_for_byte_range, and every node of the
  // tree found again by find and checked against its parent's children.
  m.def("syntax_view_lookup_mismatches", [](const std::string& lang, nb::bytes src,
                                            const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    std::string source = bytes_of(src);
    auto tree = parse_or_throw(lang, source);
    TSNode root = ts_tree_root_node(tree.get());
    c2::SyntaxView view(root, source);
    std::vector<std::string> out;
    for (auto [s, e] : ranges) {
      TSNode want = ts_node_descendant_for_byte_range(root, s, e);
      TSNode got = view.node(view.descendant_for_byte_range(s, e));
      if (!ts_node_eq(want, got)) out.push_back("range " + std::to_string(s) + ":" + std::to_string(e));
    }
    for (c2::SyntaxView::Id i = 0; i < view.size(); ++i) {
      if (view.find(view.node(i)) != i) out.push_back("find " + std::to_string(i));
      c2::SyntaxView::Id p = view.parent(i), prev = view.prev_sibling(i);
      c2::SyntaxView::Id want_prev = c2::SyntaxView::kNone;
      if (p != c2::SyntaxView::kNone)
        for (c2::SyntaxView::Id c = view.first_child(p); c != i; c = view.next_sibling(c)) want_prev = c;
      if (prev != want_prev) out.push_back("prev_sibling " + std::to_string(i));
    }
    return out;
  });
  // Anonymous node type names of a grammar (keywords and punctuation).
  m.def("syntax_anonymous_types", [](const std::string& key) {
    std::vector<std::string> out;
    if (const TSLanguage* lang = sorvo::grammar::get(key)) {
      uint32_t n = ts_language_symbol_count(lang);
      for (uint32_t i = 0; i < n; ++i)
        if (ts_language_symbol_type(lang, static_cast<TSSymbol>(i)) == TSSymbolTypeAnonymous)
          out.emplace_back(ts_language_symbol_name(lang, static_cast<TSSymbol>(i)));
    }
    return out;
  });
  // Benchmark support, nanoseconds: one parse, one view, each extractor over
  // that view, and ("per_call") every extractor again from the root node alone.
  m.def("syntax_time_file", [](const std::string& lang, nb::bytes src) {
    c2::syntax::ensure_loaded();
    std::string source = bytes_of(src);
    std::vector<std::pair<std::string, int64_t>> times;
    sorvo::py::without_gil([&] {
      using clock = std::chrono::steady_clock;
      auto ns = [](clock::time_point a) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - a).count();
      };
      auto t0 = clock::now();
      auto tree = parse_or_throw(lang, source);
      times.emplace_back("parse", ns(t0));
      TSNode root = ts_tree_root_node(tree.get());
      t0 = clock::now();
      c2::SyntaxView view(root, source);
      times.emplace_back("view", ns(t0));
      auto timed = [&](const char* name, auto&& fn) {
        auto t = clock::now();
        fn();
        times.emplace_back(name, ns(t));
      };
      timed("find_calls", [&] { c2::find_calls(view, lang); });
      timed("find_assignments", [&] { c2::find_assignments(view, lang); });
      timed("find_flow_statements", [&] { c2::find_flow_statements(view); });
      timed("find_mentions", [&] { c2::find_mentions(view, lang); });
      timed("find_require_imports", [&] { c2::find_require_imports(view, lang); });
      timed("find_statement_imports", [&] { c2::find_statement_imports(view, lang); });
      timed("find_call_based_imports", [&] { c2::find_call_based_imports(view, lang); });
      timed("find_reexport_imports", [&] { c2::find_reexport_imports(view, lang); });
      if (lang == "python")
        timed("css", [&] {
          for (auto& b : c2::find_embedded_css(view)) c2::extract_css_rules(b.css_text, b.base_line);
        });
      timed("per_call", [&] {
        for (const auto& [name, fn] : kExtractors) fn(root, source, lang);
        if (lang == "python")
          for (auto& b : c2::find_embedded_css(root, source)) c2::extract_css_rules(b.css_text, b.base_line);
      });
    });
    return times;
  });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 30, bind);
