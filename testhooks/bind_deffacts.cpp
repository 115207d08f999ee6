// Test hooks for the definition facts, bases and fields: parse a snippet, pick
// a node by type (the nth in pre-order), and report every fact read off it.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "cartograph2/declarations/bases_fields.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "cartograph2/syntax/syntax_view.h"
#include "common/grammar.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace c2 = sorvo::cartograph2;

namespace {

// Parses a snippet, walks to one node and reads its facts by more than one route, throwing
// ValueError where two routes disagree. facts() drives this: find_nth picks the node and its
// ancestors, same() compares reads with and without the parent hint, and check_view_readers
// compares the tree walk with the SyntaxView. Only when those checks pass are the results gathered
// into one Object keyed by fact name. The opt() converters turn an absent optional into an empty
// Value.
sorvo::Value opt(const std::optional<std::string>& s) { return s ? sorvo::Value(*s) : sorvo::Value(); }

// A present vector with no elements still gives an Array, so the caller can tell "found none" from
// "absent".
sorvo::Value opt(const std::optional<std::vector<std::string>>& v) {
  if (!v) return sorvo::Value();
  sorvo::Array a(v->begin(), v->end());
  return a;
}

sorvo::Value strings(const std::vector<std::string>& v) { return sorvo::Array(v.begin(), v.end()); }

// Pre-order search for the nth node of `type`, keeping its ancestor chain.
bool find_nth(TSTreeCursor* c, std::string_view type, int& nth, std::vector<TSNode>& chain, TSNode& out,
              sorvo::DepthGuard& guard) {
  // Held until this call returns, so the guard counts the depth of the recursion, not the number
  // of nodes visited.
  sorvo::DepthGuard::Enter enter(guard);
  TSNode n = ts_tree_cursor_current_node(c);
  // The type test comes first, so only matching nodes count down nth, which all levels share by
  // reference. With nth = 1 the first match sees 1 and leaves 0, and the second match is taken. A
  // negative nth finds nothing.
  if (type == ts_node_type(n) && nth-- == 0) {
    out = n;
    return true;
  }
  if (ts_tree_cursor_goto_first_child(c)) {
    // A node joins the chain only while its children are searched. A hit returns without popping,
    // which leaves the chain running from the root down to the parent of the found node.
    chain.push_back(n);
    do {
      if (find_nth(c, type, nth, chain, out, guard)) return true;
    } while (ts_tree_cursor_goto_next_sibling(c));
    chain.pop_back();
    // Puts the cursor back on n, because the caller's loop goes on to the next sibling from there.
    ts_tree_cursor_goto_parent(c);
  }
  return false;
}

template <class T>
void same(const T& a, const T& b, const char* what) {
  if (!(a == b)) throw sorvo::ValueError(std::string("parent hint changed the result of ") + what);
}

template <class T>
void same_on_view(const T& a, const T& b, const char* what) {
  if (!(a == b)) throw sorvo::ValueError(std::string("the view's reader differs from the tree's: ") + what);
}

// Every fact read off the file's view (by id, and by node with the view as
// a hint) must be what the tree-sitter walk reads.
void check_view_readers(TSNode root, TSNode node, const std::string& source, const std::string& key) {
  const c2::SyntaxView view(root, source);
  // Both sides read the same tree and source, so a difference can come only from the readers.
  const c2::SyntaxView::Id at = view.find(node);
  if (at == c2::SyntaxView::kNone) throw sorvo::ValueError("node not in the view");
  same_on_view(c2::recover_name(node, source), c2::recover_name(view, at), "recover_name");
  // Nodes are compared by id, since TSNode has no operator==. Both come from one tree, so equal
  // ids mean the same node.
  same_on_view(c2::unwrap_definition(node).id, view.node(c2::unwrap_definition(view, at)).id, "unwrap_definition");
  TSNode params = c2::_find_params_node(node);
  c2::SyntaxView::Id vparams = c2::_find_params_node(view, at);
  // When the node has no parameters the tree side is a null TSNode with a null id, so the view's
  // answer must map to a null id as well.
  same_on_view(params.id, view.node(vparams).id, "_find_params_node");
  same_on_view(params.id, c2::_find_params_node(node, &view).id, "_find_params_node with the view");
  same_on_view(c2::parameter_names_of(params, source), c2::parameter_names_of(view, vparams), "parameter names");
  same_on_view(c2::signature_of(params, source), c2::signature_of(view, vparams), "signature");
  same_on_view(c2::parameter_defaults_of(params, source, key), c2::parameter_defaults_of(view, vparams, key),
               "parameter defaults");
  same_on_view(c2::_has_static_storage(node, source), c2::_has_static_storage(view, at), "static storage");
  same_on_view(c2::extract_return_type(node, source), c2::extract_return_type(view, at), "return type");
  same_on_view(c2::extract_doc(node, source, key), c2::extract_doc(view, at, key), "docstring");
  // The empty TSNode fills the parent argument with no hint, so this call differs from the plain
  // one only by the view.
  same_on_view(c2::extract_doc(node, source, key), c2::extract_doc(node, source, key, TSNode{}, &view),
               "docstring with the view");
  same_on_view(c2::extract_decorators(node, source), c2::extract_decorators(view, at), "decorators");
  same_on_view(c2::extract_bases(node, source), c2::extract_bases(view, at), "bases");
  same_on_view(c2::extract_fields(node, source, key), c2::extract_fields(view, at), "fields");
}

// `table_lang` is the language key handed to the facts (the grammar's key
// when empty).
sorvo::Value facts(const std::string& lang, const std::string& source, const std::string& type, int nth,
                   const std::string& table_lang) {
  // TSNodes point into the tree, so it is declared first and outlives the cursor, the chain and
  // every node below.
  auto tree = sorvo::grammar::parse(lang, source);
  if (!tree) throw sorvo::ValueError("no grammar for " + lang);
  TSTreeCursor c = ts_tree_cursor_new(ts_tree_root_node(tree.get()));
  // Deletes the cursor on every way out, including the early return and the checks that throw.
  struct Free {
    TSTreeCursor* c;
    ~Free() { ts_tree_cursor_delete(c); }
  } f{&c};
  std::vector<TSNode> chain;
  TSNode node{};
  // find_nth counts its argument down, so it gets a copy.
  int k = nth;
  sorvo::DepthGuard guard;
  // Fewer than nth + 1 nodes of the type is not an error: the result is an empty Value.
  if (!find_nth(&c, type, k, chain, node, guard)) return sorvo::Value();
  // The root has no ancestors, so its parent hint is a null node.
  TSNode parent = chain.empty() ? TSNode{} : chain.back();
  // Only the key given to the fact readers changes here; the parse above has already used lang.
  const std::string& key = table_lang.empty() ? lang : table_lang;

  // The hint here is the whole ancestor chain, while the docstring and decorator readers below
  // take just the parent.
  auto binding = c2::infer_binding_name(node, source, chain);
  same(binding, c2::infer_binding_name(node, source), "infer_binding_name");
  auto doc = c2::extract_doc(node, source, key, parent);
  same(doc, c2::extract_doc(node, source, key), "extract_doc");
  auto decorators = c2::extract_decorators(node, source, parent);
  same(decorators, c2::extract_decorators(node, source), "extract_decorators");

  check_view_readers(ts_tree_root_node(tree.get()), node, source, key);

  TSNode inner = c2::unwrap_definition(node);
  TSNode params = c2::_find_params_node(node);
  sorvo::Object o;
  o.push("type", std::string(ts_node_type(node)));
  o.push("unwrapped", std::string(ts_node_type(inner)));
  o.push("recover_name", opt(c2::recover_name(node, source)));
  o.push("infer_binding_name", opt(binding));
  o.push("first_identifier_in", opt(c2::first_identifier_in(node, source)));
  // ts_node_type must not be called on a null node, so missing parameters are reported as an empty
  // Value.
  o.push("params_node", ts_node_is_null(params) ? sorvo::Value() : sorvo::Value(std::string(ts_node_type(params))));
  o.push("parameters", opt(c2::extract_parameter_names(node, source)));
  auto defaults = c2::extract_parameter_defaults(node, source, key);
  o.push("param_defaults", defaults ? sorvo::Value(*defaults) : sorvo::Value());
  o.push("signature", opt(c2::extract_signature(node, source)));
  o.push("static", c2::_has_static_storage(node, source));
  o.push("returns", opt(c2::extract_return_type(node, source)));
  o.push("docstring", opt(doc));
  o.push("decorators", opt(decorators));
  o.push("extends", opt(c2::extract_bases(node, source)));
  o.push("fields", opt(c2::extract_fields(node, source, key)));
  // Asked for whatever the language is, and reported as an Array even when there are no entries.
  o.push("go_embedded", strings(c2::_go_embedded_bases(node, source)));
  return o;
}

void bind_deffacts(nb::module_& m) {
  m.def(
      "deffacts_facts",
      [](const std::string& lang, nb::bytes src, const std::string& type, int nth, const std::string& table_lang) {
        // The tables are loaded and the bytes copied while the GIL is held, because facts() then
        // runs without it.
        sorvo::cartograph2::dialect_tables::ensure_loaded();
        // Built from pointer and size, so a NUL byte inside the source does not cut it short.
        std::string source(src.c_str(), src.size());
        sorvo::Value v = sorvo::py::without_gil([&] { return facts(lang, source, type, nth, table_lang); });
        // Python objects are made only here, once the GIL is held again.
        return sorvo::nbs::to_py(v);
      },
      nb::arg("lang"), nb::arg("source"), nb::arg("type"), nb::arg("nth") = 0, nb::arg("table_lang") = "");
  // The leading string of a file's root node.
  m.def("deffacts_leading_string", [](const std::string& lang, nb::bytes src) {
    sorvo::cartograph2::dialect_tables::ensure_loaded();
    std::string source(src.c_str(), src.size());
    auto tree = sorvo::grammar::parse(lang, source);
    if (!tree) throw sorvo::ValueError("no grammar for " + lang);
    TSNode root = ts_tree_root_node(tree.get());
    auto found = c2::_leading_string(root, source);
    const c2::SyntaxView view(root, source);
    // The same reader is run with the view as a hint and has to find the same string.
    same_on_view(found, c2::_leading_string(root, source, &view), "_leading_string");
    return sorvo::nbs::to_py(opt(found));
  });
  m.def("deffacts_clean_doc_text", [](const std::string& text) {
    sorvo::cartograph2::dialect_tables::ensure_loaded();
    return sorvo::nbs::to_py(opt(c2::_clean_doc_text(text)));
  });
  m.def("deffacts_split_top_level_commas",
        [](const std::string& text) { return c2::_split_top_level_commas(text); });
  m.def("deffacts_go_embedded_absent", [] {
    sorvo::cartograph2::dialect_tables::ensure_loaded();
    return c2::_go_embedded_bases(TSNode{}, "");
  });
  m.def("deffacts_absent_node", [] {
    sorvo::cartograph2::dialect_tables::ensure_loaded();
    // Value-initialised, so its id is null, which is what ts_node_is_null tests. The source is
    // empty too, so the readers below have neither a node nor text to work from.
    TSNode none{};
    sorvo::Object o;
    o.push("unwrapped_is_null", ts_node_is_null(c2::unwrap_definition(none)));
    o.push("recover_name", opt(c2::recover_name(none, "")));
    o.push("infer_binding_name", opt(c2::infer_binding_name(none, "")));
    o.push("parameters", opt(c2::extract_parameter_names(none, "")));
    o.push("static", c2::_has_static_storage(none, ""));
    o.push("returns", opt(c2::extract_return_type(none, "")));
    o.push("docstring", opt(c2::extract_doc(none, "", "python")));
    o.push("decorators", opt(c2::extract_decorators(none, "")));
    o.push("extends", opt(c2::extract_bases(none, "")));
    o.push("fields", opt(c2::extract_fields(none, "", "c")));
    return sorvo::nbs::to_py(o);
  });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 40, bind_deffacts);
