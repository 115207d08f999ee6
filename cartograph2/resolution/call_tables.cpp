#include "cartograph2/resolution/call_tables.h"

#include <exception>

#include "cartograph2/resolution/cpp_out_of_line.h"

namespace sorvo::cartograph2::resolution {

namespace {

// What reads only the records, made in the first round beside the long
// tables; a failure is kept for the place of the second round where the
// sequential build would meet it.
template <class T>
struct Ahead {
  T value;
  std::exception_ptr failed;
  template <class Make>
  void make(Make&& f) {
    try {
      value = f();
    } catch (...) {
      failed = std::current_exception();
    }
  }
  T& get() {
    if (failed) std::rethrow_exception(failed);
    return value;
  }
};

struct AncestryFiles {
  ModuleDefs module_defs;
  FileLanguages languages;
};

}  // namespace

ResolutionTables _call_tables(const Array& results, const Spread& spread) {
  ResolutionTables t;
  // Two rounds of tables that read only the records and the rounds before;
  // within a round the tasks are numbered in the sequential build's order, so
  // the failure rethrown is the one it would meet first. The tying of C++
  // out-of-line definitions and the overloads that read it wait for the
  // second round: the tables beside them there read none of what it writes.
  // What of the second round reads only the records is made in the first.
  RawAncestry collected;
  Ahead<AncestryFiles> ancestry_files;
  Ahead<IncludeGraph> includes;
  // The files' shares of the symbol tables first, on every worker: read
  // inside the round they ran on the one worker that took that task. Their
  // walk also lists the class-like nodes the class ancestry reads.
  SymbolShares symbol_files = symbol_shares(results, spread);
  const size_t class_nodes = class_node_count(symbol_files);
  std::vector<FileClassNodes> class_files = take_class_nodes(symbol_files);
  spread(5, [&](size_t task, unsigned) {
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
      case 1: {
        ImportTables imports = build_import_tables(results);
        t.module_aliases = std::move(imports.module_aliases);
        t.name_bindings = std::move(imports.name_bindings);
        break;
      }
      case 2: collected = collect_class_ancestry(std::move(class_files), spread, class_nodes); break;
      case 3:
        ancestry_files.make([&] {
          // In the order finish_class_ancestry reads them.
          AncestryFiles f;
          f.module_defs = module_defs_of(results);
          f.languages = file_languages_of(results);
          return f;
        });
        break;
      default: includes.make([&] { return build_include_graph(results); }); break;
    }
  });
  spread(4, [&](size_t task, unsigned) {
    switch (task) {
      case 0:
        _associate_cpp_out_of_line(results, t.nodes, t.members, t.top_level_classes, nullptr, spread);
        t.overloads = build_overloads(results, t.nodes, spread);
        break;
      case 1: {
        const AncestryFiles& files = ancestry_files.get();
        ClassAncestry ancestry = finish_class_ancestry(std::move(collected), results, t.top_level_classes,
                                                       t.name_bindings, files.module_defs, files.languages);
        t.class_ids = std::move(ancestry.class_ids);
        t.class_bases = std::move(ancestry.class_bases);
        t.merged_links = std::move(ancestry.merged_links);
        break;
      }
      case 2: t.instance_of = infer_instance_types(results, t.top_level_classes, spread); break;
      default: t.includes = std::move(includes.get()); break;
    }
  });
  return t;
}

}  // namespace sorvo::cartograph2::resolution
