/*
 * Settles one call site by handing its arguments to ladder::run with an IndexedLookups, which
 * answers name queries from the tables' indexes and keeps scan results in a CalleeMemo.
 * CallerScope gathers facts about the calling scope when first asked and keeps them for the
 * scope's later calls. The id helpers take an id apart by its text: a file path, "::", then a
 * qualified name that may end in a "#" tag. The target comes back as a pointer into the caller's
 * tables, which resolve_callee copies.
 */
#include "cartograph2/resolution/callee_resolution.h"

#include <cctype>
#include <stdexcept>

#include "cartograph2/declarations/uid_tags.h"
#include "cartograph2/files/file_tables.h"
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

  const SymbolId* first_in_file(const NameTable& t, const NameTable::Probe& name, const NameTable::Probe& path) {
    return t.first_in_file(name, path);
  }
  size_t count_in_file(const NameTable& t, const NameTable::Probe& name, const NameTable::Probe& path,
                       const SymbolId*& first) {
    const auto& positions = t.positions_in_file(name, path);
    // The find result is dereferenced only when positions holds something, which already shows
    // that the name is in the table. A count of zero sets first to null.
    first = positions.empty() ? nullptr : &(*t.find(name))[positions.front()];
    return positions.size();
  }
  const SymbolId* first_untagged_equal(const NameTable& t, std::string_view name, std::string_view want) {
    return t.first_untagged_equal(name, want);
  }
  NameTable::FamilyCount in_family(const NameTable& t, const NameTable::Probe& name, std::string_view family) {
    return t.in_family(name, family);
  }
  // Compares what follows the first "::" in the candidates of the family: a.rb::Shop and
  // b.rb::Shop agree, a.rb::Shop and b.rb::Web::Shop do not. The name must be in the table, since
  // find is dereferenced. The memo key leaves the family out, so one memo must be asked about a
  // name with one family.
  bool one_qualified_name(const NameTable& t, std::string_view name, std::string_view family) {
    auto it = memo.reopened.find(name);
    if (it != memo.reopened.end()) return it->second;
    auto qname = [](std::string_view id) {
      size_t cut = id.find("::");
      return cut == std::string_view::npos ? std::string_view() : id.substr(cut + 2);
    };
    bool one = true;
    std::string_view first;
    bool have_first = false;
    for (const SymbolId& id : *t.find(name)) {
      if (family_of_id(id) != family) continue;
      if (!have_first) {
        first = qname(id);
        have_first = true;
      } else if (qname(id) != first) {
        one = false;
        break;
      }
    }
    memo.reopened.emplace(std::string(name), one);
    return one;
  }
  template <class Chain>
  const std::vector<SymbolId>& members_on_namesakes(const NameTable& t, std::string_view root, std::string_view member,
                                                    std::string_view family, Chain&& chain) {
    std::string key(family);
    key.append("|").append(root);
    auto it = memo.members_on_namesakes.find(PairView(key, member));
    if (it != memo.members_on_namesakes.end()) return it->second;
    std::vector<SymbolId> hits;
    // Two namesakes can lead to the same member, through a shared base for example. The views
    // point at the ids chain returned, not at the copies in hits, so growth of hits leaves them
    // valid.
    std::unordered_set<std::string_view> seen;
    for (const SymbolId& c : *t.find(root))
      if (family_of_id(c) == family)
        if (const SymbolId* hit = chain(c, member))
          if (seen.insert(*hit).second) hits.push_back(*hit);
    return memo.members_on_namesakes.emplace(PairKey(std::move(key), member), std::move(hits)).first->second;
  }
};

}  // namespace
}  // namespace ladder

const SymbolId* CallerScope::parent_of(std::string_view id) const {
  return nodes_->parent_of(id);
}

const SymbolId* CallerScope::parent() {
  if (!have_parent_) {
    parent_ = caller_held_ ? nodes_->parent_of(caller_held_) : parent_of(caller_id_);
    have_parent_ = true;
  }
  return parent_;
}

const SymbolId* CallerScope::nearest_class() {
  if (!have_class_) {
    const SymbolId* cur = parent();
    bool is_class = cur && class_ids_->contains(*cur);
    // The search starts at the parent, so a caller that is itself a class gets an enclosing one.
    // The step limit also ends the walk if parents form a cycle; running out of steps without a
    // class gives null.
    for (int steps = 0; cur && !is_class && steps < 50; ++steps) {
      cur = nodes_->parent_of(cur);
      is_class = cur && class_ids_->contains(*cur);
    }
    class_ = is_class ? cur : nullptr;
    have_class_ = true;
  }
  return class_;
}

std::span<const CallerScope::Container> CallerScope::containers() {
  if (!have_containers_) {
    std::string_view cur = caller_id_;
    // The table's own text of cur once the walk is in it: its parent is
    // then found by its place.
    const SymbolId* held = caller_held_;
    auto seen = [&](std::string_view id) {
      for (size_t i = 0; i < n_near_; ++i)
        if (near_[i].id == id) return true;
      for (const Container& c : containers_)
        if (c.id == id) return true;
      return false;
    };
    // A parent cycle (no tree makes one) ends the list, where a walk up
    // would go round it.
    while (!is_module_scope(cur) && !seen(cur)) {
      // The caller itself comes first, and its hash may be known.
      const bool is_caller = cur.data() == caller_id_.data() && cur.size() == caller_id_.size();
      const size_t h = is_caller ? caller_hash() : StringHash{}(cur);
      const Container c{cur, class_ids_ && class_ids_->contains_hashed(cur, h), h};
      if (n_near_ < kInlineContainers) {
        near_[n_near_++] = c;
      } else {
        // The fifth container first copies the four inline ones over, because the result must be
        // one contiguous span.
        if (containers_.empty()) containers_.assign(near_, near_ + kInlineContainers);
        containers_.push_back(c);
      }
      const SymbolId* up = held ? nodes_->parent_of(held) : parent_of(cur);
      if (!up) break;
      held = up;
      cur = *up;
    }
    have_containers_ = true;
  }
  if (!containers_.empty()) return containers_;
  return {near_, n_near_};
}

const CallerScope::Vars* CallerScope::vars() {
  if (!have_vars_) {
    const size_t at = instance_of_->position_hashed(caller_id_, caller_hash());
    vars_ = at == instance_of_->npos ? nullptr : &(*instance_of_)[at].second;
    have_vars_ = true;
  }
  return vars_;
}

// "a.py::Shop.open#Method2" gives "Method": the kind runs over letters and underscores and stops
// at the digit.
std::string_view kind_of_id(std::string_view id) {
  size_t hash = id.rfind('#');
  if (hash == std::string_view::npos) return {};
  size_t end = hash + 1;
  while (end < id.size() && (std::isalpha(static_cast<unsigned char>(id[end])) || id[end] == '_')) ++end;
  return id.substr(hash + 1, end - hash - 1);
}

// "src/a.py::Shop.open" is cut to "Shop.open" and then to "open". The "::" cut comes first so that
// dots in the path play no part.
std::string bare_name_of_id(std::string_view id) {
  size_t cut = id.rfind("::");
  std::string_view last = cut == std::string_view::npos ? id : id.substr(cut + 2);
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(dot + 1);
  return strip_uid_tags(last);
}

// The path ends at the first "::", as a qualified name may hold further ones: "src/a.py::A::b"
// asks for the language of "a.py".
std::string family_of_id(std::string_view id) {
  std::string_view path = id.substr(0, id.find("::"));
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  std::string language = language_for_filename(path);
  if (language.empty()) return {};
  return std::string(language_family(language));
}

LanguageFacts LanguageFacts::of(std::string_view language) {
  const FileTables& langs = files_tables();
  const std::string key(language);
  LanguageFacts facts;
  facts.implicit_this = langs.implicit_this_langs.count(key) > 0;
  facts.shared_namespace = langs.shared_namespace_langs.count(key) > 0;
  facts.go = language == "go";
  facts.ruby = language == "ruby";
  facts.java = language == "java";
  facts.rust = language == "rust";
  // Given the parameter and not key: the result may be a view of its argument, and key is gone on
  // return.
  facts.family = language_family(language);
  return facts;
}

std::optional<SymbolId> resolve_callee(const CalleeArgs& args) {
  if (const SymbolId* hit = resolve_callee_in_tables(args)) return *hit;
  return std::nullopt;
}

const SymbolId* resolve_callee_in_tables(const CalleeArgs& args) {
  if (!args.nodes || !args.top_level_by_name || !args.members_by_parent_and_name)
    throw std::invalid_argument("resolve_callee needs nodes, top_level_by_name and members_by_parent_and_name");
  if (args.memo) {
    ladder::IndexedLookups look{*args.memo};
    return ladder::run(args, look);
  }
  // A memo of its own only when none is given: its maps are not free to make.
  CalleeMemo local;
  ladder::IndexedLookups look{local};
  // The local memo ends with this call, so what run returns has to point into the tables, not into
  // the memo's copied lists.
  return ladder::run(args, look);
}

}  // namespace sorvo::cartograph2::resolution
