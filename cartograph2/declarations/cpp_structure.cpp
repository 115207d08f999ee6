#include "cartograph2/declarations/cpp_structure.h"

#include "cartograph2/declarations/bases_fields.h"
#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/dialect_tables.h"

namespace sorvo::cartograph2 {

namespace {

bool is_name_type(std::string_view t) {
  return t == "identifier" || t == "field_identifier" || t == "qualified_identifier" || t == "operator_name" ||
         t == "destructor_name";
}

// A typedef's declared name: down its declarator chain to the type identifier
// (FooPtr of `typedef Foo *FooPtr;`, cb of a function-pointer typedef).
TSNode typedef_name(TSNode def) {
  TSNode cur = walk::field(def, "declarator");
  for (int steps = 0; !ts_node_is_null(cur) && !walk::is(cur, "type_identifier") && steps < 12; ++steps) {
    TSNode next = walk::field(cur, "declarator");
    if (ts_node_is_null(next))
      for (TSNode ch : walk::named_children(cur)) {
        std::string_view t = ts_node_type(ch);
        if (t.ends_with("declarator") || t == "type_identifier") {
          next = ch;
          break;
        }
      }
    cur = next;
  }
  return walk::is(cur, "type_identifier") ? cur : TSNode{};
}

class CppTree {
 public:
  CppTree(std::string_view src, std::string_view lang, const SyntaxView* view)
      : src_(src), lang_(lang), view_(view), kinds_(dialect_tables::get().CPP_TYPE_KINDS),
        wrappers_(dialect_tables::get().CPP_TRANSPARENT_WRAPPERS) {}

  StructureTree walk_node(TSNode node, std::string_view prefix, bool in_class) {
    StructureTree out;
    if (ts_node_is_null(node)) return out;
    DepthGuard::Enter enter(guard_);
    for (TSNode child : walk::named_children(node)) rules(child, prefix, in_class, out);
    return out;
  }

 private:
  void append(StructureTree& out, StructureTree&& more) {
    for (auto& v : more) out.push_back(std::move(v));
  }

  void rules(TSNode child, std::string_view prefix, bool in_class, StructureTree& out) {
    std::string_view t = ts_node_type(child);
    if (wrappers_.contains(t)) return append(out, walk_node(child, prefix, in_class));
    if (t == "namespace_definition") return append(out, walk_node(walk::field(child, "body"), prefix, false));
    if (t == "template_declaration" || t == "linkage_specification") {
      TSNode body = walk::field(child, "body");
      // `extern "C" int f() {...}`: the body is the one declaration itself.
      if (!ts_node_is_null(body) && !walk::is(body, "declaration_list")) {
        DepthGuard::Enter enter(guard_);
        return rules(body, prefix, in_class, out);
      }
      return append(out, walk_node(ts_node_is_null(body) ? child : body, prefix, in_class));
    }
    if (auto k = kinds_.find(t); k != kinds_.end()) return type_specifier(child, k->second, prefix, in_class, out);
    if (t == "function_definition") {
      auto name = _cpp_def_name(child, src_);
      if (!name || name->empty()) return;
      bool method = in_class || name->find("::") != std::string::npos;
      out.push_back(make_item(child, method ? "Method" : "Function", *name, prefix, TSNode{}, false, in_class));
      return;
    }
    if (t == "alias_declaration" || t == "type_definition") {
      TSNode name = walk::field(child, "name");
      if (ts_node_is_null(name)) name = typedef_name(child);
      if (!ts_node_is_null(name))
        out.push_back(make_item(child, "TypeAlias", walk::text(name, src_), prefix, TSNode{}, false, in_class));
      return;
    }
    if (t == "declaration" && in_class) {
      if (auto name = _cpp_def_name(child, src_); name && !name->empty())
        out.push_back(make_item(child, "Method", *name, prefix, TSNode{}, false, in_class));
      return;
    }
    if (t == "field_declaration" && in_class) {
      TSNode type = walk::field(child, "type");
      if (!ts_node_is_null(type)) {
        if (auto k = kinds_.find(std::string_view(ts_node_type(type))); k != kinds_.end()) {
          TSNode body = walk::field(type, "body"), name = walk::field(type, "name");
          if (ts_node_is_null(body) || ts_node_is_null(name)) return;
          bool is_record = !walk::is(type, "enum_specifier");
          out.push_back(make_item(type, k->second, walk::text(name, src_), prefix, is_record ? body : TSNode{},
                                  is_record, in_class));
          return;
        }
      }
      TSNode d = walk::field(child, "declarator");
      if (ts_node_is_null(d)) return;
      bool fn = walk::is(d, "function_declarator");
      for (TSNode ch : walk::named_children(d)) fn = fn || walk::is(ch, "function_declarator");
      if (!fn) return;
      if (auto name = _cpp_def_name(child, src_); name && !name->empty())
        out.push_back(make_item(child, "Method", *name, prefix, TSNode{}, false, in_class));
    }
  }

  void type_specifier(TSNode child, const std::string& kind, std::string_view prefix, bool in_class, StructureTree& out) {
    TSNode body = walk::field(child, "body");
    if (ts_node_is_null(body)) return;
    TSNode name = walk::field(child, "name");
    bool is_record = !walk::is(child, "enum_specifier");
    if (ts_node_is_null(name)) return append(out, walk_node(body, prefix, is_record));
    out.push_back(make_item(child, kind, walk::text(name, src_), prefix, is_record ? body : TSNode{}, is_record, in_class));
  }

  sorvo::Value make_item(TSNode n, std::string_view kind, const std::string& name, std::string_view prefix, TSNode body,
                         bool body_in_class, bool in_class) {
    std::string q = prefix.empty() ? name : std::string(prefix) + "." + name;
    sorvo::Object o;
    o.push("name", name);
    o.push("qualified_name", q);
    o.push("type", std::string(kind));
    push_span(o, n);
    o.push("children", ts_node_is_null(body) ? StructureTree{} : walk_node(body, q, body_in_class));
    if (is_function_kind(kind)) {
      // Internal linkage: namespace-scope `static` only; a static member
      // function is callable from other files.
      if (!in_class && _has_static_storage(n, src_)) o.push("_static", true);
      push_parameter_facts(o, n, src_, lang_, view_);
      if (auto r = extract_return_type(n, src_); r && !r->empty()) o.push("returns", *r);
    } else {
      if (auto b = extract_bases(n, src_); b && !b->empty()) o.push("extends", walk::strings(*b));
      if (auto f = extract_fields(n, src_, lang_); f && !f->empty()) o.push("fields", walk::strings(*f));
    }
    if (auto d = extract_doc(n, src_, lang_, TSNode{}, view_); d && !d->empty()) o.push("docstring", *d);
    return o;
  }

  std::string_view src_, lang_;
  const SyntaxView* view_;
  const dialect_tables::StrMap<std::string>& kinds_;
  const dialect_tables::StrSet& wrappers_;
  DepthGuard guard_;
};

}  // namespace

std::optional<std::string> _cpp_def_name(TSNode node, std::string_view source) {
  TSNode d = walk::field(node, "declarator");
  for (int i = 0; i < 16; ++i) {
    if (ts_node_is_null(d)) return std::nullopt;
    if (is_name_type(ts_node_type(d))) return walk::text(d, source);
    TSNode next = walk::field(d, "declarator");
    if (ts_node_is_null(next))
      for (TSNode ch : walk::named_children(d)) {
        std::string_view t = ts_node_type(ch);
        if (t.ends_with("declarator") || is_name_type(t)) {
          next = ch;
          break;
        }
      }
    d = next;
  }
  return std::nullopt;
}

StructureTree build_cpp_structure(TSNode root, std::string_view source, std::string_view language,
                                  const SyntaxView* view) {
  return CppTree(source, language, view).walk_node(root, {}, false);
}

}  // namespace sorvo::cartograph2
