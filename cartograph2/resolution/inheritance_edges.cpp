/*
 * Flattens each class's resolved bases into rows, building the symbol, import and ancestry tables
 * first when the caller starts from bare records.
 */
#include "cartograph2/resolution/inheritance_edges.h"

#include "cartograph2/resolution/class_ancestry.h"
#include "cartograph2/resolution/import_tables.h"
#include "cartograph2/resolution/symbol_indexes.h"

namespace sorvo::cartograph2::resolution {

Array build_inheritance_edges(const Array& results) {
  SymbolTables tables = build_symbol_indexes(results);
  NameBindings name_bindings = build_name_bindings(results);
  ClassAncestry ancestry = build_class_ancestry(results, tables.top_level_classes_by_name, name_bindings);
  return inheritance_rows(ancestry.class_bases, ancestry.merged_links);
}

Array inheritance_rows(const ClassBases& class_bases, const MergedLinks& merged_links) {
  Array rows;
  for (const auto& [class_id, bases] : class_bases)
    for (const SymbolId& base : bases) {
      // Looked up in the row's own order, subclass then base. Only the linked pair is dropped: a
      // class with two bases, one of them linked, still yields one row.
      if (merged_links.contains(PairView(class_id, base))) continue;
      rows.emplace_back(Object{{"subclass", class_id}, {"base", base}});
    }
  return rows;
}

}  // namespace sorvo::cartograph2::resolution
