/*
 * Turns the resolved imports of C and C++ records into a graph of path lists, and walks that graph
 * depth first to collect what one file reaches.
 */
#include "cartograph2/resolution/include_graph.h"

#include "cartograph2/files/file_tables.h"

namespace sorvo::cartograph2::resolution {

IncludeGraph build_include_graph(const Array& results) {
  IncludeGraph graph;
  for (const Value& r : results) {
    const Str& language = req_str(r, "language");
    if (language != "c" && language != "cpp") continue;
    // Entered even for a file without includes, whose list then stays empty.
    std::vector<std::string>& out = graph[req_str(r, "path").str()];
    for (const Value& imp : opt_list(r, "imports"))
      for (const Value& p : opt_list(imp, "resolved")) out.push_back(as_str(p, "a resolved path").str());
  }
  return graph;
}

// `path` itself is in the result only when an include cycle leads back to it; queuing a file only
// on its first insertion ends such cycles.
NameSet include_reach(const IncludeGraph& graph, std::string_view path) {
  NameSet seen;
  std::vector<std::string_view> todo{path};
  while (!todo.empty()) {
    std::string_view at = todo.back();
    todo.pop_back();
    auto it = graph.find(at);
    if (it == graph.end()) continue;
    for (const std::string& next : it->second)
      if (seen.insert(next).second) todo.push_back(next);
  }
  return seen;
}

bool is_header_path(std::string_view path) {
  std::string ext = file_extension_lower(path);
  return ext == ".h" || ext == ".hh" || ext == ".hpp" || ext == ".hxx" || ext == ".h++";
}

}  // namespace sorvo::cartograph2::resolution
