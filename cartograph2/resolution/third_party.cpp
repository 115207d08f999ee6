#include "cartograph2/resolution/third_party.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <cstdint>
#include <utility>
#include <vector>

#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"

namespace sorvo::cartograph2::resolution {

namespace {

// Slices per worker of each half: records and call lists differ much in size.
constexpr size_t kSlicesPerWorker = 4;

// Each half is cut into slices read side by side (the tables it reads are
// spread over the whole heap), several per worker.
struct Slices {
  size_t count;
  explicit Slices(const Spread& spread) : count(spread.workers > 1 ? size_t(spread.workers) * kSlicesPerWorker : 1) {}
  std::pair<size_t, size_t> operator()(size_t k, size_t n) const { return {n * k / count, n * (k + 1) / count}; }
};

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
    if (!e.is_object()) continue;
    // Both members found in one scan of the entry (the first of a repeated
    // key, as Object::find): most entries have no kind, which a search by
    // key would scan the whole entry for.
    const Value* kind_v = nullptr;
    const Value* name_v = nullptr;
    for (const auto& [key, v] : e.as_object().items()) {
      const std::string_view k = key.view();
      if (!kind_v && k == "kind") kind_v = &v;
      else if (!name_v && k == "name") name_v = &v;
    }
    const Str* kind = kind_v && kind_v->is_string() ? &kind_v->as_string() : nullptr;
    if (kind && (*kind == "unknown" || *kind == "unresolved")) continue;
    const Str* name = name_v && name_v->is_string() ? &name_v->as_string() : nullptr;
    if (!name) continue;
    size_t dot = name->find('.');
    if (dot == std::string::npos) continue;
    each(std::string_view(*name).substr(0, dot));
  }
}

// Distinct tokens, views into the texts they come from.
using Tokens = OrderedSet<std::string_view>;
using RootCounts = std::map<std::string_view, int64_t>;

// Every identifier token of the external statements: module names, aliases,
// imported names (and keywords, which name no call root).
Tokens tokens_of(const std::set<std::string_view>& external) {
  Tokens tokens;
  for (std::string_view s : external) for_each_ascii_word(s, [&](std::string_view t) { tokens.insert(t); });
  return tokens;
}

// The summary from the distinct external statements (code-point order), the
// first unresolved rows, and the calls per root (counted by count(tokens),
// only for roots among the tokens). Views into the caller's strings, valid
// for the call.
template <class Count>
Object summary_of(const std::set<std::string_view>& external, Array&& unresolved, Count&& count) {
  const RootCounts counts = count(tokens_of(external));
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
  return summary_of(external, std::move(unresolved), [&](const Tokens& tokens) {
    RootCounts counts;
    for (const std::vector<std::string>* roots : call_roots)
      for (const std::string& root : *roots)
        if (tokens.contains(std::string_view(root))) ++counts[root];
    return counts;
  });
}

ThirdPartyImportsRead read_third_party_imports(const Array& results, const Spread& spread) {
  // Read in place, the slices' shares joined in slice order: views into the records, and only the unresolved
  // rows the summary keeps (each slice keeps as many, as the ones before it
  // may have fewer).
  const Slices slice(spread);
  std::vector<ThirdPartyImportsRead> imports(slice.count);
  spread(slice.count, [&](size_t k, unsigned) {
    ThirdPartyImportsRead& mine = imports[k];
    const auto [begin, end] = slice(k, results.size());
    for (size_t i = begin; i < end; ++i) {
      const Value& r = results[i];
      for_each_unresolved_import(r, [&](const Value& imp, bool local_intent) {
        if (!local_intent) {
          mine.external.insert(req_str(imp, "source"));
        } else if (mine.unresolved.size() < UNRESOLVED_IMPORTS_MAX) {
          mine.unresolved.emplace_back(unresolved_row(imp, r));
        } else {
          req(imp, "source");
          req(r, "path");
        }
      });
    }
  });
  ThirdPartyImportsRead out = std::move(imports[0]);
  for (size_t k = 1; k < slice.count; ++k) {
    out.external.merge(imports[k].external);
    for (Value& u : imports[k].unresolved) {
      if (out.unresolved.size() >= UNRESOLVED_IMPORTS_MAX) break;
      out.unresolved.push_back(std::move(u));
    }
  }
  return out;
}

Object build_third_party(const Array& results, const Object& external_calls, const Spread& spread) {
  return build_third_party(read_third_party_imports(results, spread), external_calls, spread);
}

Object build_third_party(ThirdPartyImportsRead&& imports, const Object& external_calls, const Spread& spread) {
  // The slices' counts are summed.
  const Slices slice(spread);
  const size_t slices = slice.count;
  const std::set<std::string_view>& external = imports.external;
  Array unresolved = std::move(imports.unresolved);
  return summary_of(external, std::move(unresolved), [&](const Tokens& tokens) {
    const auto& lists = external_calls.items();
    std::vector<RootCounts> shares(slices);
    spread(slices, [&](size_t k, unsigned) {
      const auto [begin, end] = slice(k, lists.size());
      for (size_t i = begin; i < end; ++i)
        for_each_call_root(lists[i].second, [&](std::string_view root) {
          if (tokens.contains(root)) ++shares[k][root];
        });
    });
    RootCounts counts = std::move(shares[0]);
    for (size_t k = 1; k < slices; ++k)
      for (const auto& [root, n] : shares[k]) counts[root] += n;
    return counts;
  });
}

}  // namespace sorvo::cartograph2::resolution
