#include "cartograph2/resolution/symbol_indexes.h"

#include <unordered_set>

#include "cartograph2/resolution/cpp_out_of_line.h"
#include "common/depth_guard.h"

namespace sorvo::cartograph2::resolution {

namespace {

struct FileWalk {
  SymbolTables& t;
  const std::string& file_path;
  const std::string& module;
  const Value& record;
  const std::unordered_set<std::string>& skip_reg;
  const std::string* language = nullptr;  // read when the first node needs it
  DepthGuard guard;

  const std::string& lang() {
    if (!language) language = &req_str(record, "language");
    return *language;
  }

  void walk(const Array& list, const std::string& container, bool hoisted) {
    DepthGuard::Enter enter(guard);
    const std::string& language_key = lang();
    for (const Value& node : list) {
      SymbolId id = make_id(file_path, req_str(node, "qualified_name"));
      t.nodes.set(id, container);
      const Value* st = node.get("_static");
      if (st && st->truthy()) t.static_ids.insert(id);
      bool top_level = container == module || hoisted;
      const std::string& type = req_str(node, "type");
      if (is_function_kind(type)) {
        const std::string& name = req_str(node, "name");
        if (top_level) t.top_level_by_name.add(name, id, file_path, language_key);
        t.members_by_parent_and_name.set(PairKey(container, name), id);
      } else if (top_level && !is_style_rule(type) && !skip_reg.count(id)) {
        const std::string& name = req_str(node, "name");
        t.top_level_classes_by_name.add(name, id, file_path, language_key);
        if (language_key == "ruby") {
          size_t cut = name.rfind("::");
          if (cut != std::string::npos)
            t.top_level_classes_by_name.add(std::string_view(name).substr(cut + 2), id, file_path, language_key);
        }
      }
      const Array& children = req_list(node, "children");
      bool pass_on = language_key == "ruby" && type == "Module" && top_level;
      walk(children, id, pass_on);
    }
  }
};

}  // namespace

void _index_file_symbols(const Value& record, SymbolTables& t) {
  const std::string& file_path = req_str(record, "path");
  const std::string module = module_id(file_path);
  t.nodes.set(module, std::nullopt);
  for (const Value& q : opt_list(record, "_static_fns")) t.static_ids.insert(make_id(file_path, as_str(q, "a qualified name")));
  std::unordered_set<std::string> skip_reg;
  for (const Value& q : opt_list(record, "_impl_types")) skip_reg.insert(make_id(file_path, as_str(q, "a qualified name")));
  const Array& structure = opt_list(record, "structure");
  if (structure.empty()) return;
  FileWalk w{t, file_path, module, record, skip_reg};
  w.walk(structure, module, false);
}

SymbolTables build_symbol_indexes(const Array& results, NameSet* cpp_owner_names) {
  SymbolTables t;
  for (const Value& r : results) _index_file_symbols(r, t);
  _associate_cpp_out_of_line(results, t.nodes, t.members_by_parent_and_name, t.top_level_classes_by_name,
                             cpp_owner_names);
  return t;
}

}  // namespace sorvo::cartograph2::resolution
