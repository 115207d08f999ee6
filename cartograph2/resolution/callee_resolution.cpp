#include "cartograph2/resolution/callee_resolution.h"

#include <stdexcept>

#include "cartograph2/declarations/uid_tags.h"
#include "cartograph2/resolution/callee_ladder.h"

namespace sorvo::cartograph2::resolution {

namespace ladder {

const ClassBases& no_bases() {
  static const ClassBases empty;
  return empty;
}

namespace {

// The bare-name tables' own indexes, and the memo for the two scans whose
// result depends on one name alone.
struct IndexedLookups {
  CalleeMemo& memo;

  const SymbolId* first_in_file(const NameTable& t, std::string_view name, std::string_view path) {
    return t.first_in_file(name, path);
  }
  size_t count_in_file(const NameTable& t, std::string_view name, std::string_view path, const SymbolId*& first) {
    const auto& positions = t.positions_in_file(name, path);
    first = positions.empty() ? nullptr : &(*t.find(name))[positions.front()];
    return positions.size();
  }
  const SymbolId* first_untagged_equal(const NameTable& t, std::string_view name, std::string_view want) {
    return t.first_untagged_equal(name, want);
  }
  bool one_qualified_name(const NameTable&, std::string_view name, const std::vector<SymbolId>& cands) {
    auto it = memo.reopened.find(name);
    if (it != memo.reopened.end()) return it->second;
    auto qname = [](std::string_view id) {
      size_t cut = id.find("::");
      return cut == std::string_view::npos ? std::string_view() : id.substr(cut + 2);
    };
    bool one = true;
    for (const SymbolId& id : cands)
      if (qname(id) != qname(cands.front())) {
        one = false;
        break;
      }
    memo.reopened.emplace(std::string(name), one);
    return one;
  }
  template <class Chain>
  const std::vector<SymbolId>& members_on_namesakes(std::string_view root, std::string_view member,
                                                    const std::vector<SymbolId>& cands, Chain&& chain) {
    auto it = memo.members_on_namesakes.find(PairView(root, member));
    if (it != memo.members_on_namesakes.end()) return it->second;
    std::vector<SymbolId> hits;
    std::unordered_set<std::string_view> seen;
    for (const SymbolId& c : cands)
      if (const SymbolId* hit = chain(c, member))
        if (seen.insert(*hit).second) hits.push_back(*hit);
    return memo.members_on_namesakes.emplace(PairKey(root, member), std::move(hits)).first->second;
  }
};

}  // namespace
}  // namespace ladder

std::string bare_name_of_id(std::string_view id) {
  size_t cut = id.rfind("::");
  std::string_view last = cut == std::string_view::npos ? id : id.substr(cut + 2);
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(dot + 1);
  return strip_uid_tags(last);
}

std::optional<SymbolId> resolve_callee(const CalleeArgs& args) {
  if (!args.nodes || !args.top_level_by_name || !args.members_by_parent_and_name)
    throw std::invalid_argument("resolve_callee needs nodes, top_level_by_name and members_by_parent_and_name");
  CalleeMemo local;
  ladder::IndexedLookups look{args.memo ? *args.memo : local};
  return ladder::run(args, look);
}

}  // namespace sorvo::cartograph2::resolution
