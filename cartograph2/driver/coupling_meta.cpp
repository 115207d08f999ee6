/*
 * Condenses one file's analysis record into sets of plain strings. The symbol indexer fills
 * temporary tables from the record, and their keys, with the module scope's names, become the
 * defined and member names. A separate token scan over calls, mentions, imports, base classes and
 * scope definitions gathers what the file refers to. That scan resolves nothing, so it may hold
 * tokens that match no definition.
 */
#include "cartograph2/driver/coupling_meta.h"

#include "cartograph2/resolution/instance_types.h"
#include "cartograph2/resolution/records.h"
#include "cartograph2/resolution/symbol_indexes.h"
#include "common/depth_guard.h"
#include "common/json.h"
#include "common/text.h"

namespace sorvo::cartograph2::driver {

namespace res = resolution;

namespace {

bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// The text a value stands for where a token scan reads it.
std::string as_text(const Value* v) {
  // A missing key and an explicit null both give empty text, which adds no tokens.
  if (!v || v->is_null()) return std::string();
  if (v->is_string()) return v->as_string().str();
  if (v->is_bool()) return v->as_bool() ? "True" : "False";
  if (v->is_int()) return std::to_string(v->as_int());
  if (v->is_float()) return json::float_repr(v->as_float());
  // Lists and objects are scanned as their JSON text, so keys count as well as values: {"a": "b"}
  // yields a and b.
  return json::dumps(*v);
}

struct ExtendsWalk {
  NameSet& out;
  DepthGuard guard;

  void walk(const Array& items) {
    // Counts one nesting level until this call returns, so a tree nested too deeply ends in the
    // guard's error instead of exhausting the stack.
    DepthGuard::Enter enter(guard);
    for (const Value& item : items) {
      // The results of these three calls are dropped: they only enforce that the keys exist.
      res::req(item, "name");
      res::req(item, "qualified_name");
      res::req(item, "type");
      const Array& children = res::req_list(item, "children");
      for (const Value& base : res::opt_list(item, "extends")) add_ident_tokens(as_text(&base), out);
      walk(children);
    }
  }
};

}  // namespace

// For example, "a.b2(3x)" adds a, b2 and x: a digit cannot start a token, so the 3 is skipped.
// Bytes outside ASCII separate tokens too.
void add_ident_tokens(std::string_view text, NameSet& out) {
  size_t i = 0;
  while (i < text.size()) {
    if (!ident_start(text[i])) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && ident_char(text[j])) ++j;
    out.insert(std::string(text.substr(i, j - i)));
    i = j;
  }
}

CouplingMeta file_coupling_meta(const Value& record) {
  CouplingMeta meta;
  const Str& path = res::req_str(record, "path");
  const Str* language = res::opt_str(record, "language");
  meta.language = language ? language->str() : std::string();

  res::SymbolTables tables;
  if (language) {
    res::_index_file_symbols(record, tables);
  } else {
    // The symbol index reads the language; a record without one indexes as
    // a file of no language.
    Object stand_in;
    // The record is const, so the empty language goes into a copy holding only the path and those
    // of the three keys below that are present.
    stand_in.push("path", path);
    stand_in.push("language", std::string());
    for (const char* key : {"structure", "_static_fns", "_impl_types"})
      if (const Value* v = record.get(key)) stand_in.push(key, *v);
    res::_index_file_symbols(Value(std::move(stand_in)), tables);
  }

  const Object* scope_defs = res::opt_map(record, "_scope_defs");
  // The prefixes keep the tables apart in one set: Foo found in two of them stays two entries,
  // such as "fn:Foo" and "cls:Foo".
  for (const auto& [name, ids] : tables.top_level_by_name) meta.def_names.insert("fn:" + name);
  for (const auto& [name, ids] : tables.top_level_classes_by_name) meta.def_names.insert("cls:" + name);
  if (scope_defs)
    if (const Value* mod = scope_defs->find("<module>"); mod && mod->is_object())
      for (const auto& [name, entries] : mod->as_object()) meta.def_names.insert("mod:" + name.str());

  for (const auto& [key, id] : tables.members_by_parent_and_name) meta.member_names.insert(key.first + "|" + key.second);

  NameSet& ref = meta.referenced;
  for (const Value& call : res::opt_list(record, "calls")) add_ident_tokens(as_text(call.get("callee")), ref);
  for (const Value& m : res::opt_list(record, "mentions")) add_ident_tokens(as_text(m.get("name")), ref);
  for (const Value& imp : res::opt_list(record, "imports")) add_ident_tokens(as_text(imp.get("source")), ref);
  ExtendsWalk{meta.referenced}.walk(res::opt_list(record, "structure"));
  if (scope_defs) {
    for (const auto& [scope, names] : *scope_defs) {
      // Scanned like the other scope keys, "<module>" would add the token module; the names under
      // it are still read below.
      if (scope != "<module>") add_ident_tokens(scope, meta.referenced);
      if (!names.is_object()) continue;
      for (const auto& [name, entries] : names.as_object()) {
        if (!entries.is_array()) continue;
        for (const Value& e : entries.as_array()) {
          std::string rhs = as_text(e.get("rhs"));
          // Done for every kind of entry, and the name goes in whole, not split into tokens.
          if (auto ctor = res::_ctor_type_name(text::strip(rhs)); ctor && !ctor->empty())
            meta.referenced.insert(*ctor);
          const Str* kind = res::opt_str(e, "kind");
          // A subscript such as table[key] adds both table and key; entries of another kind, or of
          // none, add at most the constructor name above.
          if (kind && (*kind == "name" || *kind == "subscript")) add_ident_tokens(rhs, meta.referenced);
        }
      }
    }
  }
  return meta;
}

}  // namespace sorvo::cartograph2::driver
