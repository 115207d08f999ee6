#include "cartograph2/resolution/merge_ancestry_links.h"

#include <unordered_map>
#include <unordered_set>

#include "cartograph2/declarations/uid_tags.h"

namespace sorvo::cartograph2::resolution {

namespace {

// Appends to base lists without repeats; keeps a membership set per list it
// touched so a type with many partners is not rescanned for each one.
class Linker {
 public:
  Linker(ClassBases& class_bases, MergedLinks& links) : bases_(class_bases), links_(links) {}

  void link(const SymbolId& a, const SymbolId& b) {
    auto& list = bases_.get_or_create(a);
    auto it = held_.find(a);
    if (it == held_.end()) it = held_.emplace(a, std::unordered_set<std::string>(list.begin(), list.end())).first;
    if (!it->second.insert(b).second) return;
    list.push_back(b);
    links_.insert(PairKey(a, b));
  }
  // Opens a's list (created empty when absent), as a group member's is.
  void open(const SymbolId& a) { bases_.get_or_create(a); }

 private:
  ClassBases& bases_;
  MergedLinks& links_;
  std::unordered_map<std::string, std::unordered_set<std::string>> held_;
};

}  // namespace

MergedLinks _merge_ancestry_links(const Array& results, const ClassIds& class_ids, ClassBases& class_bases,
                                  const NameTable& top_level_classes) {
  MergedLinks links;
  // path -> language, viewing the records' own texts
  std::unordered_map<std::string_view, std::string_view> language;
  bool ruby = false;
  for (const Value& r : results) {
    const Str& lang = req_str(r, "language");
    language[req_str(r, "path")] = lang;
    ruby = ruby || lang == "ruby";
  }

  // Ruby declarations grouped by tagged qualified name, groups and members
  // in first-seen order. A tree without ruby files has none: its class ids
  // (hundreds of thousands on a C tree) are not read.
  OrderedMap<std::string, std::vector<const SymbolId*>> groups;
  if (ruby) {
    for (const SymbolId& id : class_ids) {
      size_t cut = id.find("::");
      if (cut == std::string::npos) continue;
      auto lang = language.find(std::string_view(id).substr(0, cut));
      if (lang == language.end() || lang->second != "ruby") continue;
      groups.get_or_create(id.substr(cut + 2)).push_back(&id);
    }
  }
  Linker linker(class_bases, links);
  for (const auto& [qname, members] : groups) {
    if (members.size() < 2) continue;
    for (const SymbolId* a : members) {
      linker.open(*a);
      for (const SymbolId* o : members)
        if (o != a) linker.link(*a, *o);
    }
  }

  // Orphan impl blocks and the one type of that name.
  for (const Value& r : results) {
    if (req_str(r, "language") != "rust") continue;
    const Str& path = req_str(r, "path");
    for (const Value& qv : opt_list(r, "_impl_types")) {
      const Str& q = as_str(qv, "an impl type");
      SymbolId impl_id = make_id(path, q);
      size_t dot = q.rfind('.');
      std::string bare = strip_uid_tags(dot == std::string::npos ? std::string_view(q) : std::string_view(q).substr(dot + 1));
      const std::vector<SymbolId>* cands = top_level_classes.find(bare);
      if (!cands) continue;
      size_t own = 0;
      for (uint32_t pos : top_level_classes.positions_in_file(bare, path))
        if ((*cands)[pos] == impl_id) ++own;
      if (cands->size() - own != 1) continue;
      const SymbolId* c = nullptr;
      for (const SymbolId& id : *cands)
        if (id != impl_id) { c = &id; break; }
      linker.link(*c, impl_id);
      linker.link(impl_id, *c);
    }
  }
  return links;
}

}  // namespace sorvo::cartograph2::resolution
