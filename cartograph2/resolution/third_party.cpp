#include "cartograph2/resolution/third_party.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "cartograph2/resolution/records.h"
#include "common/regex.h"

namespace sorvo::cartograph2::resolution {

namespace {

const re::Regex& ident_token_re() {
  static const re::Regex rx("[A-Za-z_][A-Za-z0-9_]*");
  return rx;
}

}  // namespace

ThirdPartyImports third_party_imports_of(const Value& r) {
  ThirdPartyImports out;
  for (const Value& imp : opt_list(r, "imports")) {
    const Value* resolved = imp.get("resolved");
    if (resolved && resolved->truthy()) continue;
    const Value* intent = imp.get("local_intent");
    if (intent && intent->truthy()) {
      Object u;
      u.push("source", req(imp, "source"));
      u.push("file", req(r, "path"));
      u.push("reason", "in_repo_target_not_found");
      out.unresolved.emplace_back(std::move(u));
    } else {
      out.external.push_back(req_str(imp, "source").str());
    }
  }
  return out;
}

std::vector<std::string> third_party_call_roots(const Value& entries) {
  if (!entries.is_array()) throw TypeError("an external-call list must be a list");
  std::vector<std::string> roots;
  for (const Value& e : entries.as_array()) {
    const Str* kind = opt_str(e, "kind");
    if (kind && (*kind == "unknown" || *kind == "unresolved")) continue;
    const Str* name = opt_str(e, "name");
    if (!name) continue;
    size_t dot = name->find('.');
    if (dot == std::string::npos) continue;
    roots.push_back(std::string(name->substr(0, dot)));
  }
  return roots;
}

Object third_party_summary(const std::vector<const ThirdPartyImports*>& imports,
                           const std::vector<const std::vector<std::string>*>& call_roots) {
  std::set<std::string> external;  // code-point order
  Array unresolved;
  for (const ThirdPartyImports* f : imports) {
    external.insert(f->external.begin(), f->external.end());
    for (const Value& u : f->unresolved) {
      if (unresolved.size() >= UNRESOLVED_IMPORTS_MAX) break;
      unresolved.push_back(u);
    }
  }

  // Every identifier token of the external statements: module names,
  // aliases, imported names (and keywords, which name no call root).
  std::unordered_set<std::string> tokens;
  for (const std::string& s : external)
    ident_token_re().finditer(s, [&](const re::Match& m) {
      tokens.emplace(m.group());
      return true;
    });

  std::map<std::string, int64_t> counts;
  for (const std::vector<std::string>* roots : call_roots)
    for (const std::string& root : *roots)
      if (tokens.count(root)) ++counts[root];
  std::vector<std::pair<std::string, int64_t>> libs(counts.begin(), counts.end());
  std::stable_sort(libs.begin(), libs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  Object out;
  if (!external.empty()) {
    Array list;
    for (const std::string& s : external) {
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
      use.push("root", root);
      use.push("calls", n);
      libraries.emplace_back(std::move(use));
    }
    out.push("libraries", std::move(libraries));
  }
  if (!unresolved.empty()) out.push("unresolved_imports", std::move(unresolved));
  return out;
}

Object build_third_party(const Array& results, const Object& external_calls) {
  std::vector<ThirdPartyImports> shares;
  shares.reserve(results.size());
  for (const Value& r : results) shares.push_back(third_party_imports_of(r));
  std::vector<std::vector<std::string>> roots;
  roots.reserve(external_calls.size());
  for (const auto& [scope, entries] : external_calls) roots.push_back(third_party_call_roots(entries));
  std::vector<const ThirdPartyImports*> share_ptrs;
  for (const ThirdPartyImports& s : shares) share_ptrs.push_back(&s);
  std::vector<const std::vector<std::string>*> root_ptrs;
  for (const auto& r : roots) root_ptrs.push_back(&r);
  return third_party_summary(share_ptrs, root_ptrs);
}

}  // namespace sorvo::cartograph2::resolution
