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

Object build_third_party(const Array& results, const Object& external_calls) {
  std::set<std::string> external;  // code-point order
  Array unresolved;
  for (const Value& r : results) {
    for (const Value& imp : opt_list(r, "imports")) {
      const Value* resolved = imp.get("resolved");
      if (resolved && resolved->truthy()) continue;
      const Value* intent = imp.get("local_intent");
      if (intent && intent->truthy()) {
        Object u;
        u.push("source", req(imp, "source"));
        u.push("file", req(r, "path"));
        u.push("reason", "in_repo_target_not_found");
        unresolved.emplace_back(std::move(u));
      } else {
        external.insert(req_str(imp, "source"));
      }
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
  for (const auto& [scope, entries] : external_calls) {
    if (!entries.is_array()) throw TypeError("an external-call list must be a list");
    for (const Value& e : entries.as_array()) {
      const std::string* kind = opt_str(e, "kind");
      if (kind && (*kind == "unknown" || *kind == "unresolved")) continue;
      const std::string* name = opt_str(e, "name");
      if (!name) continue;
      size_t dot = name->find('.');
      if (dot == std::string::npos) continue;
      std::string root = name->substr(0, dot);
      if (tokens.count(root)) ++counts[root];
    }
  }
  std::vector<std::pair<std::string, int64_t>> libs(counts.begin(), counts.end());
  std::stable_sort(libs.begin(), libs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  Object out;
  if (!external.empty()) {
    Array imports;
    for (const std::string& s : external) {
      if (imports.size() >= THIRD_PARTY_IMPORTS_MAX) break;
      imports.emplace_back(s);
    }
    out.push("imports", std::move(imports));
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
  if (!unresolved.empty()) {
    if (unresolved.size() > UNRESOLVED_IMPORTS_MAX) unresolved.resize(UNRESOLVED_IMPORTS_MAX);
    out.push("unresolved_imports", std::move(unresolved));
  }
  return out;
}

}  // namespace sorvo::cartograph2::resolution
