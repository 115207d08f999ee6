// Native entry points used only by the test suite.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "common/grammar.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

// Recursive walk of a syntax tree under the depth guard; returns the deepest level.
int deepest(TSTreeCursor* c, sorvo::DepthGuard& g, int level) {
  sorvo::DepthGuard::Enter enter(g);
  int best = level;
  if (ts_tree_cursor_goto_first_child(c)) {
    do {
      best = std::max(best, deepest(c, g, level + 1));
    } while (ts_tree_cursor_goto_next_sibling(c));
    ts_tree_cursor_goto_parent(c);
  }
  return best;
}

// Two threads' tree page keepers taking turns (A, B, A, B, A): A parses
// `big` with room for all, B parses `small` with no room, A ends a file
// with no room, B ends, A ends. The pages all keepers hold after each turn.
std::vector<size_t> tree_keepers_in_turn(const std::string& lang, const std::string& big, const std::string& small) {
  sorvo::grammar::get(lang);  // loaded with the GIL, before the threads ask
  std::vector<size_t> held;
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;
  auto run = [&](int first, auto&& steps) {
    std::optional<sorvo::grammar::TreePageKeeper> keeper;
    for (int t = first, k = 0; t < 5; t += 2, ++k) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return turn == t; });
      steps(k, keeper);
      held.push_back(sorvo::grammar::TreePageKeeper::kept_total());
      ++turn;
      cv.notify_all();
    }
  };
  auto parse_in_arena = [&](const std::string& source) {
    sorvo::grammar::TreeArena arena;
    sorvo::grammar::TreePtr tree = sorvo::grammar::parse(lang, source);
  };
  nb::gil_scoped_release unlocked;
  std::thread a([&] {
    run(0, [&](int k, std::optional<sorvo::grammar::TreePageKeeper>& keeper) {
      if (k == 0) keeper.emplace(), parse_in_arena(big), keeper->parsed(SIZE_MAX);
      if (k == 1) keeper->parsed(0);
      if (k == 2) keeper.reset();
    });
  });
  std::thread b([&] {
    run(1, [&](int k, std::optional<sorvo::grammar::TreePageKeeper>& keeper) {
      if (k == 0) keeper.emplace(), parse_in_arena(small), keeper->parsed(0);
      if (k == 1) keeper.reset();
    });
  });
  a.join();
  b.join();
  return held;
}

}  // namespace

NB_MODULE(_sorvo_testhooks, m) {
  sorvo::nbs::register_translators();

  m.def("grammar_keys", [] { return sorvo::grammar::keys(); });
  m.def("grammar_status", [](const std::string& key) { return sorvo::grammar::status(key); });
  // Node type names (named ones only) and field names a grammar knows, to check tables against.
  m.def("grammar_node_types", [](const std::string& key) {
    std::vector<std::string> out;
    if (const TSLanguage* lang = sorvo::grammar::get(key)) {
      uint32_t n = ts_language_symbol_count(lang);
      for (uint32_t i = 0; i < n; ++i)
        if (ts_language_symbol_type(lang, static_cast<TSSymbol>(i)) == TSSymbolTypeRegular)
          out.emplace_back(ts_language_symbol_name(lang, static_cast<TSSymbol>(i)));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  });
  m.def("grammar_fields", [](const std::string& key) {
    std::vector<std::string> out;
    if (const TSLanguage* lang = sorvo::grammar::get(key)) {
      uint32_t n = ts_language_field_count(lang);
      for (uint32_t i = 1; i <= n; ++i)
        if (const char* name = ts_language_field_name_for_id(lang, static_cast<TSFieldId>(i))) out.emplace_back(name);
    }
    return out;
  });
  // Names whose table id differs from tree-sitter's own lookup (every field
  // of the grammar, plus the given names).
  m.def("grammar_field_id_mismatches", [](const std::string& key, const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    const TSLanguage* lang = sorvo::grammar::get(key);
    if (!lang) return out;
    std::vector<std::string> names = extra;
    for (uint32_t i = 1; i <= ts_language_field_count(lang); ++i)
      if (const char* name = ts_language_field_name_for_id(lang, static_cast<TSFieldId>(i))) names.emplace_back(name);
    for (const std::string& n : names)
      if (sorvo::grammar::field_id(lang, n) != ts_language_field_id_for_name(lang, n.data(), static_cast<uint32_t>(n.size())))
        out.push_back(n);
    return out;
  });
  m.def("parse_sexp", [](const std::string& key, nb::bytes src) {
    std::string source(src.c_str(), src.size());
    auto tree = sorvo::grammar::parse(key, source);
    if (!tree) throw sorvo::ValueError("no grammar for " + key);
    return sorvo::grammar::node_sexp(ts_tree_root_node(tree.get()));
  });
  m.def("tree_depth", [](const std::string& key, nb::bytes src) {
    std::string source(src.c_str(), src.size());
    return sorvo::py::without_gil([&] {
      auto tree = sorvo::grammar::parse(key, source);
      if (!tree) throw sorvo::ValueError("no grammar for " + key);
      TSTreeCursor c = ts_tree_cursor_new(ts_tree_root_node(tree.get()));
      sorvo::DepthGuard guard;
      struct Free { TSTreeCursor* c; ~Free() { ts_tree_cursor_delete(c); } } f{&c};
      return deepest(&c, guard, 0);
    });
  });
  m.def("tree_keepers_in_turn", &tree_keepers_in_turn);
  sorvo::nbs::run_binders("_sorvo_testhooks", m);
  m.def("roundtrip", [](nb::handle h) { return sorvo::nbs::to_py(sorvo::nbs::from_py(h)); }, nb::arg("value").none());
}
