#include "cartograph2/declarations/cpp_structure.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "cartograph2/declarations/bases_fields.h"
#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/definition_nav.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

using defnav::kDeclaratorLike;
using defnav::kDefName;
using defnav::kTypeIdent;

// The next link of a declarator chain: its "declarator" field, else its first
// named child whose kind is in `stop` or is declarator-like.
SyntaxView::Id next_declarator(const SyntaxView& v, const defnav::Kinds& k, SyntaxView::Id d, uint32_t stop) {
  SyntaxView::Id next = v.field(d, k.declarator);
  if (next != SyntaxView::kNone) return next;
  for (SyntaxView::Id c = v.first_child(d); c != SyntaxView::kNone; c = v.next_sibling(c))
    if (v.named(c) && (k.of(v.sym(c)) & (stop | kDeclaratorLike))) return c;
  return SyntaxView::kNone;
}

// The declared name at the end of a definition's declarator chain (at most 16
// levels): an identifier, field_identifier, qualified_identifier,
// operator_name or destructor_name; kNone otherwise.
SyntaxView::Id def_name(const SyntaxView& v, const defnav::Kinds& k, SyntaxView::Id node) {
  SyntaxView::Id d = v.field(node, k.declarator);
  for (int i = 0; i < 16 && d != SyntaxView::kNone; ++i) {
    if (k.of(v.sym(d)) & kDefName) return d;
    d = next_declarator(v, k, d, kDefName);
  }
  return SyntaxView::kNone;
}

// A typedef's declared name: down its declarator chain to the type identifier
// (FooPtr of `typedef Foo *FooPtr;`, cb of a function-pointer typedef).
SyntaxView::Id typedef_name(const SyntaxView& v, const defnav::Kinds& k, SyntaxView::Id def) {
  SyntaxView::Id cur = v.field(def, k.declarator);
  for (int steps = 0; cur != SyntaxView::kNone && !(k.of(v.sym(cur)) & kTypeIdent) && steps < 12; ++steps)
    cur = next_declarator(v, k, cur, kTypeIdent);
  return cur != SyntaxView::kNone && (k.of(v.sym(cur)) & kTypeIdent) ? cur : SyntaxView::kNone;
}

// What the walk does with a node, by its type name: one test per grammar
// symbol instead of string lookups per node.
enum class Rule : uint8_t { None, Wrapper, Namespace, TemplateOrLinkage, TypeKind, Function, Alias, Declaration, Field };

class CppTree {
 public:
  CppTree(std::string_view src, std::string_view lang, const SyntaxView& view)
      : src_(src), lang_(lang), view_(view), nav_(defnav::kinds(view.language())), kinds_(dialect_tables::get().CPP_TYPE_KINDS),
        wrappers_(dialect_tables::get().CPP_TRANSPARENT_WRAPPERS), rules_(rules_for(view.language())) {
    const TSLanguage* l = view.language();
    body_ = grammar::field_id(l, "body");
    name_ = grammar::field_id(l, "name");
    type_ = grammar::field_id(l, "type");
    declarator_ = grammar::field_id(l, "declarator");
  }

  StructureTree walk_node(SyntaxView::Id node, std::string_view prefix, bool in_class) {
    StructureTree out;
    walk_into(node, prefix, in_class, out);
    return out;
  }

 private:
  // The items of node's named children, appended to `out`: a transparent
  // node's items join the list of the node that holds it, with no list of
  // their own on the way.
  void walk_into(SyntaxView::Id node, std::string_view prefix, bool in_class, StructureTree& out) {
    if (node == SyntaxView::kNone) return;
    DepthGuard::Enter enter(guard_);
    view_.each_named_child(node, [&](SyntaxView::Id child) { rules(child, prefix, in_class, out); });
  }

  // A symbol's rule depends only on its grammar: each thread keeps one table
  // per grammar, filled as symbols are first met.
  static std::vector<uint8_t>& rules_for(const TSLanguage* l) {
    thread_local std::deque<std::pair<const TSLanguage*, std::vector<uint8_t>>> tables;  // stable addresses
    for (auto& [lang, table] : tables)
      if (lang == l) return table;
    return tables.emplace_back(l, std::vector<uint8_t>{}).second;
  }

  Rule rule_of(SyntaxView::Id i) {
    TSSymbol s = view_.sym(i);
    if (s < rules_.size() && rules_[s] != kUnknown) return static_cast<Rule>(rules_[s]);
    Rule r = classify(view_.type(i));
    if (s < kMemoized) {
      if (s >= rules_.size()) rules_.resize(std::max<size_t>(s + 1, ts_language_symbol_count(view_.language())), kUnknown);
      rules_[s] = static_cast<uint8_t>(r);
    }
    return r;
  }

  Rule classify(std::string_view t) const {
    if (wrappers_.contains(t)) return Rule::Wrapper;
    if (t == "namespace_definition") return Rule::Namespace;
    if (t == "template_declaration" || t == "linkage_specification") return Rule::TemplateOrLinkage;
    if (kinds_.contains(t)) return Rule::TypeKind;
    if (t == "function_definition") return Rule::Function;
    if (t == "alias_declaration" || t == "type_definition") return Rule::Alias;
    if (t == "declaration") return Rule::Declaration;
    if (t == "field_declaration") return Rule::Field;
    return Rule::None;
  }

  void rules(SyntaxView::Id child, std::string_view prefix, bool in_class, StructureTree& out) {
    switch (rule_of(child)) {
      case Rule::None:
        return;
      case Rule::Wrapper:
        return walk_into(child, prefix, in_class, out);
      case Rule::Namespace:
        return walk_into(view_.field(child, body_), prefix, false, out);
      case Rule::TemplateOrLinkage: {
        SyntaxView::Id body = view_.field(child, body_);
        // `extern "C" int f() {...}`: the body is the one declaration itself.
        if (body != SyntaxView::kNone && !view_.is(body, "declaration_list")) {
          DepthGuard::Enter enter(guard_);
          return rules(body, prefix, in_class, out);
        }
        return walk_into(body == SyntaxView::kNone ? child : body, prefix, in_class, out);
      }
      case Rule::TypeKind:
        return type_specifier(child, kinds_.find(std::string_view(view_.type(child)))->second, prefix, in_class, out);
      case Rule::Function: {
        SyntaxView::Id name_node = def_name(view_, nav_, child);
        if (name_node == SyntaxView::kNone) return;
        std::string decoded;
        std::string_view name = text::valid_or_decoded(view_.bytes(name_node), decoded);
        if (name.empty()) return;
        bool method = in_class || name.find("::") != std::string_view::npos;
        out.push_back(make_item(child, method ? "Method" : "Function", name, prefix, SyntaxView::kNone, false, in_class));
        return;
      }
      case Rule::Alias: {
        SyntaxView::Id name = view_.field(child, name_);
        if (name == SyntaxView::kNone) name = typedef_name(view_, nav_, child);
        if (name != SyntaxView::kNone) {
          std::string decoded;
          out.push_back(make_item(child, "TypeAlias", text::valid_or_decoded(view_.bytes(name), decoded), prefix,
                                  SyntaxView::kNone, false, in_class));
        }
        return;
      }
      case Rule::Declaration:
        if (in_class) method_item(child, prefix, in_class, out);
        return;
      case Rule::Field:
        if (in_class) field_declaration(child, prefix, in_class, out);
        return;
    }
  }

  void field_declaration(SyntaxView::Id child, std::string_view prefix, bool in_class, StructureTree& out) {
    SyntaxView::Id type = view_.field(child, type_);
    if (type != SyntaxView::kNone) {
      if (auto k = kinds_.find(std::string_view(view_.type(type))); k != kinds_.end()) {
        SyntaxView::Id body = view_.field(type, body_), name = view_.field(type, name_);
        if (body == SyntaxView::kNone || name == SyntaxView::kNone) return;
        bool is_record = !view_.is(type, "enum_specifier");
        std::string decoded;
        out.push_back(make_item(type, k->second, text::valid_or_decoded(view_.bytes(name), decoded), prefix,
                                is_record ? body : SyntaxView::kNone, is_record, in_class));
        return;
      }
    }
    SyntaxView::Id d = view_.field(child, declarator_);
    if (d == SyntaxView::kNone) return;
    bool fn = view_.is(d, "function_declarator");
    view_.each_named_child(d, [&](SyntaxView::Id ch) { fn = fn || view_.is(ch, "function_declarator"); });
    if (fn) method_item(child, prefix, in_class, out);
  }

  // A member declaration's Method item, when its declarator chain names one.
  void method_item(SyntaxView::Id child, std::string_view prefix, bool in_class, StructureTree& out) {
    SyntaxView::Id name_node = def_name(view_, nav_, child);
    if (name_node == SyntaxView::kNone) return;
    std::string decoded;
    if (std::string_view name = text::valid_or_decoded(view_.bytes(name_node), decoded); !name.empty())
      out.push_back(make_item(child, "Method", name, prefix, SyntaxView::kNone, false, in_class));
  }

  void type_specifier(SyntaxView::Id child, const std::string& kind, std::string_view prefix, bool in_class,
                      StructureTree& out) {
    SyntaxView::Id body = view_.field(child, body_);
    if (body == SyntaxView::kNone) return;
    SyntaxView::Id name = view_.field(child, name_);
    bool is_record = !view_.is(child, "enum_specifier");
    if (name == SyntaxView::kNone) return walk_into(body, prefix, is_record, out);
    std::string decoded;
    out.push_back(make_item(child, kind, text::valid_or_decoded(view_.bytes(name), decoded), prefix,
                            is_record ? body : SyntaxView::kNone, is_record, in_class));
  }

  sorvo::Value make_item(SyntaxView::Id item, std::string_view kind, std::string_view name, std::string_view prefix,
                         SyntaxView::Id body, bool body_in_class, bool in_class) {
    // Built in one block; the children below read it as their prefix.
    std::string q;
    q.reserve(prefix.size() + 1 + name.size());
    if (!prefix.empty()) q.append(prefix).push_back('.');
    q.append(name);
    sorvo::Object o;
    // The eight members every item has; callables and records nearly always
    // add more, and would grow to sixteen on the way.
    o.items().reserve(is_function_kind(kind) || body_in_class ? 16 : 8);
    o.push("name", name);
    o.push("qualified_name", q);
    o.push("type", kind);
    push_span(o, view_, item);
    o.push("children", body == SyntaxView::kNone ? StructureTree{} : walk_node(body, q, body_in_class));
    if (is_function_kind(kind)) {
      // Internal linkage: namespace-scope `static` only; a static member
      // function is callable from other files.
      if (!in_class && _has_static_storage(view_, item)) o.push("_static", true);
      push_parameter_facts(o, view_, item, lang_);
      if (auto r = extract_return_type(view_, item); r && !r->empty()) o.push("returns", *r);
    } else {
      if (auto b = extract_bases(view_, item); b && !b->empty()) o.push("extends", walk::strings(*b));
      if (sorvo::Array f = field_values(view_, item); !f.empty()) o.push("fields", std::move(f));
    }
    if (auto d = extract_doc(view_, item, lang_); d && !d->empty()) o.push("docstring", *d);
    return o;
  }

  static constexpr TSSymbol kMemoized = 4096;  // the error symbol and beyond: classified each time
  static constexpr uint8_t kUnknown = 0xff;

  std::string_view src_, lang_;
  const SyntaxView& view_;
  const defnav::Kinds& nav_;
  const dialect_tables::StrMap<std::string>& kinds_;
  const dialect_tables::StrSet& wrappers_;
  TSFieldId body_, name_, type_, declarator_;
  std::vector<uint8_t>& rules_;
  DepthGuard guard_;
};

}  // namespace

StructureTree build_cpp_structure(TSNode root, std::string_view source, std::string_view language,
                                  const SyntaxView* view) {
  if (ts_node_is_null(root)) return {};
  std::optional<SyntaxView> own;
  if (!view || view->size() == 0 || !ts_node_eq(view->node(view->root()), root)) view = &own.emplace(root, source);
  return CppTree(source, language, *view).walk_node(view->root(), {}, false);
}

}  // namespace sorvo::cartograph2
