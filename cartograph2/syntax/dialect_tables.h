// C++ copies of the dialects tables read by the definition facts and the
// declaration tree. ensure_loaded() reads them once, with the GIL held (the
// compiler module calls it at import); afterwards get() is safe on any thread
// without the GIL, and the copies never change.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvo::cartograph2::dialect_tables {

using StrSet = std::set<std::string, std::less<>>;
template <class V>
using StrMap = std::map<std::string, V, std::less<>>;

// One BASE_MIXIN_SHAPES row.
struct MixinShape {
  std::string body_field;
  std::string call_type;
  std::string callee_field;
  std::string arguments_field;
  StrSet callee_names;
};

// One GO_EMBED_SHAPES triple; an empty field name means "none".
struct GoEmbedShape {
  std::string member_type;
  std::string name_field;
  std::string type_field;
};

struct Tables {
  // Keyed by language key.
  StrMap<StrMap<std::optional<std::string>>> PARAM_DEFAULT_NODES;  // nullopt: the value after "="
  StrMap<StrMap<std::string>> SYNTH_TYPE_NODES;
  StrMap<StrMap<std::string>> MACRO_NODES;
  StrMap<std::string> RECORD_TYPE_NODES;
  StrMap<std::string> TYPE_ALIAS_NODES;
  StrMap<StrSet> SYNTH_FN_NODES;
  StrMap<std::pair<std::string, std::string>> RECEIVER_METHOD_NODES;  // (method type, receiver field)
  StrMap<std::string> SYNTH_CTOR_NODES;
  // One value for all languages.
  StrSet COMMENT_NODE_TYPES;
  std::vector<std::string> BASE_NAMED_CHILDREN_FIELDS;
  std::vector<std::pair<std::string, std::string>> BASE_TEXT_FIELDS;  // (field, keyword)
  StrSet BASE_CLAUSE_CHILD_TYPES;
  std::vector<std::string> BASE_CLAUSE_KEYWORDS;
  StrSet BASE_LIST_SPLIT_CHILD_TYPES;
  std::vector<std::string> BASE_LIST_SPLIT_TOKENS;
  std::vector<MixinShape> BASE_MIXIN_SHAPES;
  std::vector<GoEmbedShape> GO_EMBED_SHAPES;
  StrSet FIELD_NODE_EXACT;
  std::vector<std::string> FIELD_NODE_SUBSTRINGS;
  StrMap<std::string> GO_TYPE_KINDS;
  StrMap<std::string> CPP_TYPE_KINDS;
  StrSet CPP_TRANSPARENT_WRAPPERS;
};

// Imports dialects and copies the tables (idempotent). Needs the GIL. Throws
// sorvo::PythonError (error set) when the module or a table is missing, and
// sorvo::TypeError naming the table when a value has the wrong shape.
void ensure_loaded();

// The copies; ensure_loaded() must have succeeded.
const Tables& get();

// Row of a language-keyed table, or nullptr when the language has none.
template <class V>
const V* row(const StrMap<V>& table, std::string_view lang) {
  auto it = table.find(lang);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace sorvo::cartograph2::dialect_tables
