#include "cartograph2/resolution/cpp_out_of_line.h"

namespace sorvo::cartograph2::resolution {

std::optional<SymbolId> _resolve_cpp_owner(std::string_view name, std::string_view file_path,
                                           const PathSet& include_files, const NameTable& top_level_classes) {
  const std::vector<SymbolId>* cands = top_level_classes.find(name);
  if (!cands || cands->empty()) return std::nullopt;
  if (const SymbolId* same = top_level_classes.first_in_file(name, file_path)) return *same;
  // Exactly one candidate in the included files: count per included file
  // rather than testing every candidate against every include.
  const SymbolId* included = nullptr;
  size_t n_included = 0;
  for (const std::string& inc : include_files) {
    const auto& positions = top_level_classes.positions_in_file(name, inc);
    if (positions.empty()) continue;
    n_included += positions.size();
    if (n_included > 1) break;
    included = &(*cands)[positions.front()];
  }
  if (n_included == 1) return *included;
  // The one owner of that name among the c/cpp declarations.
  if (const SymbolId* only = top_level_classes.unique_in_family(name, language_family("cpp"))) return *only;
  return std::nullopt;
}

namespace {

// One out-of-line definition and the owner it is tied to.
struct Tie {
  SymbolId def_id;
  SymbolId owner;
  std::string_view member;  // a view of the record's name
};
// A file's ties, in walk order, and the owner names looked up.
struct FileTies {
  std::vector<Tie> ties;
  std::vector<std::string_view> asked;
};

// Reads only the records and the class table: files are read apart.
FileTies file_ties(const Value& rec, const NameTable& top_level_classes, bool with_asked) {
  FileTies out;
  if (req_str(rec, "language") != "cpp") return out;
  const Str& file_path = req_str(rec, "path");
  PathSet include_files;
  for (const Value& imp : opt_list(rec, "imports"))
    for (const Value& p : opt_list(imp, "resolved")) include_files.insert(as_str(p, "a resolved path").str());
  for (const Value& node : opt_list(rec, "structure")) {
    const Str* name_p = opt_str(node, "name");
    std::string_view name = name_p ? std::string_view(*name_p) : std::string_view();
    size_t cut = name.rfind("::");
    if (cut == std::string_view::npos) continue;
    std::string_view qualifier = name.substr(0, cut);
    std::string_view member = name.substr(cut + 2);
    size_t q_cut = qualifier.rfind("::");
    std::string_view owner_name = q_cut == std::string_view::npos ? qualifier : qualifier.substr(q_cut + 2);
    if (owner_name.empty() || member.empty()) continue;
    if (with_asked) out.asked.push_back(owner_name);
    std::optional<SymbolId> owner = _resolve_cpp_owner(owner_name, file_path, include_files, top_level_classes);
    if (!owner) continue;
    out.ties.push_back(Tie{make_id(file_path, req_str(node, "qualified_name")), std::move(*owner), member});
  }
  return out;
}

void tie(FileTies& f, decltype(SymbolTables::nodes)& nodes,
         decltype(SymbolTables::members_by_parent_and_name)& members_by_parent_and_name, NameSet* asked) {
  if (asked)
    for (std::string_view name : f.asked) asked->emplace(name);
  for (Tie& t : f.ties) {
    nodes.set(t.def_id, &t.owner);
    members_by_parent_and_name.set(PairKey(t.owner, std::string(t.member)), std::move(t.def_id));
  }
  f = FileTies();
}

}  // namespace

void _associate_cpp_out_of_line(const Array& results, decltype(SymbolTables::nodes)& nodes,
                                decltype(SymbolTables::members_by_parent_and_name)& members_by_parent_and_name,
                                const NameTable& top_level_classes, NameSet* asked, const Spread& spread) {
  if (spread.workers <= 1) {
    for (const Value& rec : results) {
      FileTies f = file_ties(rec, top_level_classes, asked != nullptr);
      tie(f, nodes, members_by_parent_and_name, asked);
    }
    return;
  }
  // The owners are looked up on the workers; the ties are made here in walk
  // order, a later one replacing an earlier as before.
  std::vector<FileTies> files(results.size());
  spread(results.size(),
         [&](size_t i, unsigned) { files[i] = file_ties(results[i], top_level_classes, asked != nullptr); });
  for (FileTies& f : files) tie(f, nodes, members_by_parent_and_name, asked);
}

}  // namespace sorvo::cartograph2::resolution
