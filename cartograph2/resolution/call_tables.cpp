#include "cartograph2/resolution/call_tables.h"

#include "cartograph2/resolution/cpp_out_of_line.h"

namespace sorvo::cartograph2::resolution {

ResolutionTables _call_tables(const Array& results, const Spread& spread) {
  ResolutionTables t;
  // Two rounds of tables that read only the records and the rounds before;
  // within a round the tasks are numbered in the sequential build's order, so
  // the failure rethrown is the one it would meet first. The tying of C++
  // out-of-line definitions and the overloads that read it wait for the
  // second round: the tables beside them there read none of what it writes.
  RawAncestry collected;
  // The files' shares of the symbol tables first, on every worker: read
  // inside the round they ran on the one worker that took that task. The
  // shares read the files' class-like nodes as well: the class ancestry
  // only enters them.
  SymbolShares symbol_files = symbol_shares(results, spread, true);
  std::vector<FileClasses> class_files = take_file_classes(symbol_files);
  spread(4, [&](size_t task, unsigned) {
    switch (task) {
      case 0: {
        SymbolTables sym = fill_symbol_tables(std::move(symbol_files), spread);
        t.nodes = std::move(sym.nodes);
        t.top_level_by_name = std::move(sym.top_level_by_name);
        t.members = std::move(sym.members_by_parent_and_name);
        t.top_level_classes = std::move(sym.top_level_classes_by_name);
        t.static_ids = std::move(sym.static_ids);
        break;
      }
      case 1: t.module_aliases = build_module_aliases(results); break;
      case 2: t.name_bindings = build_name_bindings(results); break;
      default: collected = collect_class_ancestry(std::move(class_files)); break;
    }
  });
  spread(4, [&](size_t task, unsigned) {
    switch (task) {
      case 0:
        _associate_cpp_out_of_line(results, t.nodes, t.members, t.top_level_classes);
        t.overloads = build_overloads(results, t.nodes, spread);
        break;
      case 1: {
        ClassAncestry ancestry =
            finish_class_ancestry(std::move(collected), results, t.top_level_classes, t.name_bindings);
        t.class_ids = std::move(ancestry.class_ids);
        t.class_bases = std::move(ancestry.class_bases);
        t.merged_links = std::move(ancestry.merged_links);
        break;
      }
      case 2: t.instance_of = infer_instance_types(results, t.top_level_classes, spread); break;
      default: t.includes = build_include_graph(results); break;
    }
  });
  return t;
}

}  // namespace sorvo::cartograph2::resolution
