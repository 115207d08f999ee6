#include "cartograph2/resolution/third_party.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "cartograph2/resolution/records.h"

namespace sorvo::cartograph2::resolution {

namespace {

// An unresolved-import row: a local-intent statement that found no target.
Object unresolved_row(const Value& imp, const Value& record) {
  Object u;
  u.items().reserve(3);
  u.push("source", req(imp, "source"));
  u.push("file", req(record, "path"));
  u.push("reason", "in_repo_target_not_found");
  return u;
}

// Calls each(import, local_intent) for the imports of `r` that named no
// analysed file.
template <class Each>
void for_each_unresolved_import(const Value& r, Each&& each) {
  for (const Value& imp : opt_list(r, "imports")) {
    const Value* resolved = imp.get("resolved");
    if (resolved && resolved->truthy()) continue;
    const Value* intent = imp.get("local_intent");
    each(imp, intent && intent->truthy());
  }
}

// Calls each(root) for the call roots of one external-call list.
template <class Each>
void for_each_call_root(const Value& entries, Each&& each) {
  if (!entries.is_array()) throw TypeError("an external-call list must be a list");
  for (const Value& e : entries.as_array()) {
    const Str* kind = opt_str(e, "kind");
    if (kind && (*kind == "unknown" || *kind == "unresolved")) continue;
    const Str* name = opt_str(e, "name");
    if (!name) continue;
    size_t dot = name->find('.');
    if (dot == std::string::npos) continue;
    each(std::string_view(*name).substr(0, dot));
  }
}

// The summary from the distinct external statements (code-point order), the
// first unresolved rows, and every call root, given by for_each_root(f).
// Views into the caller's strings, valid for the call.
template <class ForEachRoot>
Object summary_of(const std::set<std::string_view>& external, Array&& unresolved, ForEachRoot&& for_each_root) {
  // Every identifier token of the external statements: module names,
  // aliases, imported names (and keywords, which name no call root).
  std::unordered_set<std::string_view> tokens;
  for (std::string_view s : external) for_each_ascii_word(s, [&](std::string_view t) { tokens.emplace(t); });

  std::map<std::string_view, int64_t> counts;
  for_each_root([&](std::string_view root) {
    if (tokens.count(root)) ++counts[root];
  });
  std::vector<std::pair<std::string_view, int64_t>> libs(counts.begin(), counts.end());
  std::stable_sort(libs.begin(), libs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  Object out;
  if (!external.empty()) {
    Array list;
    list.reserve(std::min(external.size(), THIRD_PARTY_IMPORTS_MAX));
    for (std::string_view s : external) {
      if (list.size() >= THIRD_PARTY_IMPORTS_MAX) break;
      list.emplace_back(s);
    }
    out.push("imports", std::move(list));
  }
  if (!libs.empty()) {
    Array libraries;
    for (const auto& [root, n] : libs) {
      if (libraries.size() >= THIRD_PARTY_LIBS_MAX) break;
      Object use;
      use.items().reserve(2);
      use.push("root", root);
      use.push("calls", n);
      libraries.emplace_back(std::move(use));
    }
    out.push("libraries", std::move(libraries));
  }
  if (!unresolved.empty()) out.push("unresolved_imports", std::move(unresolved));
  return out;
}

}  // namespace

ThirdPartyImports third_party_imports_of(const Value& r) {
  ThirdPartyImports out;
  for_each_unresolved_import(r, [&](const Value& imp, bool local_intent) {
    if (local_intent) out.unresolved.emplace_back(unresolved_row(imp, r));
    else out.external.push_back(req_str(imp, "source").str());
  });
  return out;
}

std::vector<std::string> third_party_call_roots(const Value& entries) {
  std::vector<std::string> roots;
  for_each_call_root(entries, [&](std::string_view root) { roots.emplace_back(root); });
  return roots;
}

Object third_party_summary(const std::vector<const ThirdPartyImports*>& imports,
                           const std::vector<const std::vector<std::string>*>& call_roots) {
  std::set<std::string_view> external;
  Array unresolved;
  for (const ThirdPartyImports* f : imports) {
    external.insert(f->external.begin(), f->external.end());
    for (const Value& u : f->unresolved) {
      if (unresolved.size() >= UNRESOLVED_IMPORTS_MAX) break;
      unresolved.push_back(u);
    }
  }
  return summary_of(external, std::move(unresolved), [&](auto&& each) {
    for (const std::vector<std::string>* roots : call_roots)
      for (const std::string& root : *roots) each(root);
  });
}

Object build_third_party(const Array& results, const Object& external_calls) {
  // The shares of third_party_imports_of, read in place: views into the
  // records, and only the unresolved rows the summary keeps.
  std::set<std::string_view> external;
  Array unresolved;
  for (const Value& r : results)
    for_each_unresolved_import(r, [&](const Value& imp, bool local_intent) {
      if (!local_intent) {
        external.insert(req_str(imp, "source"));
      } else if (unresolved.size() < UNRESOLVED_IMPORTS_MAX) {
        unresolved.emplace_back(unresolved_row(imp, r));
      } else {
        req(imp, "source");
        req(r, "path");
      }
    });
  return summary_of(external, std::move(unresolved), [&](auto&& each) {
    for (const auto& [scope, entries] : external_calls) for_each_call_root(entries, each);
  });
}

}  // namespace sorvo::cartograph2::resolution
