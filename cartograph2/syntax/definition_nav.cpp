/*
 * Turns the type names of a grammar into bit masks and field names into ids, so that the
 * navigators can test a node by its symbol number. kinds_of maps one name to its bits; the Kinds
 * constructor runs it over the symbols of the language, then resolves the fields and per-language
 * rows named in the dialect tables. Those tables must be loaded first, since dialect_tables::get()
 * throws otherwise. Callers come in through kinds(), which puts a per-thread shortcut before the
 * per-grammar object.
 */
#include "cartograph2/syntax/definition_nav.h"

#include "cartograph2/syntax/internal.h"

namespace sorvo::cartograph2::defnav {

namespace {

bool holds(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The tests are independent, so bits add up: "identifier" gets kIdentLike, kIdOrFieldId and
// kDefName, and "variable_declarator" gets kVarDeclarator and kDeclaratorLike.
uint32_t kinds_of(std::string_view t, const dialect_tables::Tables& d) {
  uint32_t k = 0;
  auto set = [&](Kind bit, bool on) {
    if (on) k |= bit;
  };
  set(kIdentLike, holds(t, "identifier") || t == "name");
  set(kParamDecl, t == "parameter_declaration" || t == "optional_parameter_declaration");
  set(kSpreadParam, t == "spread_parameter");
  set(kVarDeclarator, t == "variable_declarator");
  set(kDecorated, t == "decorated_definition");
  set(kIdOrFieldId, t == "identifier" || t == "field_identifier");
  set(kDeclaratorLike, t.ends_with("declarator"));
  set(kEquals, t == "=");
  set(kStorage, t == "storage_class_specifier");
  set(kComment, d.COMMENT_NODE_TYPES.count(t) > 0);
  set(kString, t == "string");
  set(kExprStmt, t == "expression_statement");
  set(kDecorator, t == "decorator");
  set(kAttrList, t == "attribute_list");
  set(kModifiers, t == "modifiers");
  set(kAnnotation, holds(t, "annotation"));
  set(kAttrItem, t == "attribute_item");
  set(kNotBase, t == "keyword_argument" || t == "list_splat" || t == "dictionary_splat");
  set(kHeritage, t == "class_heritage");
  set(kClauseChild, d.BASE_CLAUSE_CHILD_TYPES.count(t) > 0);
  set(kSplitChild, d.BASE_LIST_SPLIT_CHILD_TYPES.count(t) > 0);
  bool field_node = d.FIELD_NODE_EXACT.count(t) > 0;
  for (size_t i = 0; !field_node && i < d.FIELD_NODE_SUBSTRINGS.size(); ++i) field_node = holds(t, d.FIELD_NODE_SUBSTRINGS[i]);
  set(kFieldNode, field_node);
  set(kBodyList, holds(t, "declaration_list") || t == "enumerator_list");
  set(kImplItem, t == "impl_item");
  set(kDefName, t == "identifier" || t == "field_identifier" || t == "qualified_identifier" || t == "operator_name" ||
                    t == "destructor_name");
  set(kTypeIdent, t == "type_identifier");
  return k;
}

}  // namespace

Kinds::Kinds(const TSLanguage* l) {
  const auto& d = dialect_tables::get();
  // A null language gives n = 0 and an empty table, so of() answers 0 for any symbol but the ERROR
  // one.
  uint32_t n = l ? ts_language_symbol_count(l) : 0;
  bits.resize(n);
  for (uint32_t s = 0; s < n; ++s) {
    const char* nm = ts_language_symbol_name(l, static_cast<TSSymbol>(s));
    bits[s] = nm ? kinds_of(nm, d) : 0;
  }
  error_bits = kinds_of("ERROR", d);
  // Starts from the ERROR bits because the loop below covers only the symbols of the table.
  present = error_bits;
  for (uint32_t b : bits) present |= b;
  // An empty name in a table becomes id 0, for which TreeNav::field returns a null node.
  auto fid = [&](std::string_view f) { return f.empty() ? TSFieldId(0) : grammar::field_id(l, f); };
  name = fid("name");
  declarator = fid("declarator");
  parameters = fid("parameters");
  definition = fid("definition");
  body = fid("body");
  return_type = fid("return_type");
  result = fid("result");
  type = fid("type");
  for (const auto& f : d.BASE_NAMED_CHILDREN_FIELDS) base_list_fields.push_back(fid(f));
  for (const auto& [f, keyword] : d.BASE_TEXT_FIELDS) base_text_fields.emplace_back(fid(f), keyword);
  for (const auto& shape : d.BASE_MIXIN_SHAPES) {
    Mixin& m = mixins.emplace_back();
    m.body = fid(shape.body_field);
    m.callee = fid(shape.callee_field);
    m.arguments = fid(shape.arguments_field);
    m.call.resize(n);
    for (uint32_t s = 0; s < n; ++s) m.call[s] = shape.call_type == ts_language_symbol_name(l, static_cast<TSSymbol>(s));
    // Points into the dialect tables instead of copying; this holds because they are never
    // replaced once loaded.
    m.callee_names = &shape.callee_names;
  }
  for (const auto& [lang, types] : d.SYNTH_FN_NODES)
    if (l) synth_fn.emplace(lang, syntax::SymSet(l, syntax::NameSet(types.begin(), types.end())));
  for (const auto& [lang, row] : d.PARAM_DEFAULT_NODES) {
    std::vector<int32_t>& rules = defaults[lang];
    rules.assign(n, kNoDefault);
    for (uint32_t s = 0; s < n; ++s) {
      auto it = row.find(std::string_view(ts_language_symbol_name(l, static_cast<TSSymbol>(s))));
      // Field ids are unsigned 16-bit values, so widened to int32_t they cannot collide with the
      // negative markers. A node type listed with no field gives -2, an unlisted one keeps -1.
      if (it != row.end()) rules[s] = it->second ? int32_t(fid(*it->second)) : kAfterEquals;
    }
  }
}

const Kinds& kinds(const TSLanguage* l) {
  thread_local const TSLanguage* last = nullptr;
  thread_local const Kinds* made = nullptr;
  // The test of `made` matters when the first grammar asked for is null, which equals the initial
  // `last`.
  if (!made || l != last) {
    made = &syntax::per_grammar<Kinds>(l);
    last = l;
  }
  return *made;
}

}  // namespace sorvo::cartograph2::defnav
