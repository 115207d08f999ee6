// The import statements the language pack's own extraction does not report:
// CommonJS require calls, import-by-call (Ruby's require), statement kinds it
// skips (C#'s using, Rust's mod) and JavaScript/TypeScript re-exports.
#include <set>

#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/internal.h"
#include "common/errors.h"

namespace sorvo::cartograph2 {

using Id = SyntaxView::Id;
constexpr Id kNone = SyntaxView::kNone;

namespace {

// `source` carries the whole statement's normalized text, not the module path alone.
Object import_record(std::string source, bool wildcard) {
  Object r;
  r.push("source", std::move(source));
  r.push("is_wildcard", wildcard);
  return r;
}

}  // namespace

// A call counts when it is itself a declarator's value or a whole expression statement. `const a =
// require('x'), b = require('y');` gives two records, `a = require('x')` and `b = require('y')`,
// while `require('x').b` gives none because the call's parent is a member access.
Array find_require_imports(const SyntaxView& v, std::string_view lang) {
  Array out;
  if (v.root() == kNone) return out;
  auto T = syntax::current();
  const syntax::Lang& C = T->lang(v.language());
  if (!T->rows(C.lang, lang).require) return out;
  std::set<uint32_t> seen;
  syntax::each_in_preorder(v, [&](Id n) {
    if (!v.is(n, "call_expression")) return;
    Id fn = v.field(n, C.f.function);
    if (!v.is(fn, "identifier") || v.text(fn) != "require") return;
    // Only direct `string` children are counted: `require('x', y)` passes with 1, `require('a',
    // 'b')` fails with 2, and a template literal or a variable alone fails with 0.
    int strings = 0;
    if (Id args = v.field(n, C.f.arguments); args != kNone)
      v.each_named_child(args, [&](Id a) { strings += v.is(a, "string"); });
    Id parent = v.parent(n);
    if (parent == kNone || strings != 1) return;
    Id stmt = kNone;
    if (v.is(parent, "variable_declarator") && v.field(parent, C.f.value) == n)
      stmt = parent;
    else if (v.is(parent, "expression_statement"))
      stmt = parent;
    if (stmt == kNone || !seen.insert(v.start_byte(stmt)).second) return;
    std::string t = v.norm(stmt);
    // Semicolons go first, then the white space that stood before them, so `require('x') ;` ends
    // up as `require('x')`.
    out.emplace_back(import_record(std::string(text::strip(text::rstrip_chars(t, ";"))), false));
  });
  return out;
}

Array find_reexport_imports(const SyntaxView& v, std::string_view lang) {
  Array out;
  if (v.root() == kNone || !(lang == "javascript" || lang == "typescript" || lang == "tsx")) return out;
  auto T = syntax::current();
  const syntax::Lang& C = T->lang(v.language());
  syntax::each_in_preorder(v, [&](Id n) {
    // Only an export with a source re-exports: `export const a = 1` is passed over.
    if (!v.is(n, "export_statement") || v.field(n, C.f.source) == kNone) return;
    std::string t = v.norm(n);
    size_t star = t.find('*'), from = t.find("from");
    bool wildcard = star != std::string::npos && (from == std::string::npos || star < from);
    out.emplace_back(import_record(std::move(t), wildcard));
  });
  return out;
}

Array find_call_based_imports(const SyntaxView& v, std::string_view lang) {
  Array out;
  if (v.root() == kNone) return out;
  auto T = syntax::current();
  const syntax::Lang& C = T->lang(v.language());
  const auto& row = T->rows(C.lang, lang).call_import;
  if (!row) return out;
  // The row's parts are checked before the walk, which dereferences them at each candidate call;
  // an incomplete row throws even for a file without calls.
  if (!row->raw->call) throw KeyError("call");
  if (!row->raw->callee_field) throw KeyError("callee_field");
  if (!row->raw->names) throw KeyError("names");
  std::set<uint32_t> seen;
  syntax::each_in_preorder(v, [&](Id n) {
    if (!row->call.has(v.sym(n))) return;
    Id callee = v.field(n, row->callee);
    if (callee == kNone || !row->raw->names->count(v.text(callee))) return;
    // Pre-order reaches an outer call before the calls inside it, so of two matching calls
    // starting at the same byte the outer one is kept.
    if (!seen.insert(v.start_byte(n)).second) return;
    out.emplace_back(import_record(v.norm(n), false));
  });
  return out;
}

Array find_statement_imports(const SyntaxView& v, std::string_view lang) {
  Array out;
  if (v.root() == kNone) return out;
  auto T = syntax::current();
  const syntax::Lang& C = T->lang(v.language());
  const syntax::LangRows& R = T->rows(C.lang, lang);
  if (!R.has_statement_import) return out;
  syntax::each_in_preorder(v, R.statement_import, [&](Id n) {
    // An inline module (`mod m { ... }`) declares items, it imports nothing.
    if (v.is(n, "mod_item") && v.field(n, C.f.body) != kNone) return;
    // Nothing is stripped here, unlike in find_require_imports: Rust's `mod m;` keeps its
    // semicolon.
    out.emplace_back(import_record(v.norm(n), false));
  });
  return out;
}

// From the root node: a language the finder does not cover costs no walk.
Array find_require_imports(TSNode root, std::string_view source, std::string_view lang) {
  if (ts_node_is_null(root)) return {};
  auto T = syntax::current();
  if (!T->raw().require_langs.count(std::string(lang))) return {};
  // The view is a temporary that lasts until the call returns; the records own their strings, so
  // the result does not point into it.
  return find_require_imports(SyntaxView(root, source), lang);
}
Array find_reexport_imports(TSNode root, std::string_view source, std::string_view lang) {
  // The view overload tests the same three names, so a language added only here would pay for
  // flattening the tree and still get an empty list.
  if (ts_node_is_null(root) || !(lang == "javascript" || lang == "typescript" || lang == "tsx")) return {};
  return find_reexport_imports(SyntaxView(root, source), lang);
}
Array find_call_based_imports(TSNode root, std::string_view source, std::string_view lang) {
  if (ts_node_is_null(root)) return {};
  auto T = syntax::current();
  if (!T->raw().call_import.count(std::string(lang))) return {};
  return find_call_based_imports(SyntaxView(root, source), lang);
}
Array find_statement_imports(TSNode root, std::string_view source, std::string_view lang) {
  if (ts_node_is_null(root)) return {};
  auto T = syntax::current();
  if (!T->raw().statement_import.count(std::string(lang))) return {};
  return find_statement_imports(SyntaxView(root, source), lang);
}

}  // namespace sorvo::cartograph2
