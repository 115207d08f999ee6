#include "cartograph2/resolution/call_edges.h"

#include <algorithm>
#include <optional>

#include "cartograph2/files/file_tables.h"
#include "cartograph2/resolution/call_records.h"
#include "cartograph2/resolution/records.h"
#include "common/depth_guard.h"

namespace sorvo::cartograph2::resolution {

namespace {

// Names each calling scope assigns: a scope of a few names is scanned, a
// larger one gets an index of its keys, built once per scope of the file.
class CallerLocals {
 public:
  explicit CallerLocals(const Object* scope_defs) : defs_(scope_defs), index_(scope_defs) {}
  // Sets the locals of `caller` in `indexed` or `scanned`.
  void of(std::string_view caller, const KeyIndex*& indexed, const Object*& scanned) {
    indexed = nullptr;
    scanned = nullptr;
    const Value* scope = defs_ ? index_.find(caller) : nullptr;
    if (!scope) return;
    if (!scope->is_object()) throw TypeError("a scope's definitions must be a map");
    const Object& names = scope->as_object();
    if (names.size() <= kScanned) {
      scanned = &names;
      return;
    }
    auto it = indexes_.find(caller);
    if (it == indexes_.end()) it = indexes_.emplace(caller, KeyIndex(&names)).first;
    indexed = &it->second;
  }

 private:
  static constexpr size_t kScanned = 8;
  const Object* defs_;
  KeyIndex index_;
  // Over the record's scope definitions, which the pass leaves alone.
  std::unordered_map<std::string_view, KeyIndex> indexes_;
};

// The parameter lists of each callable of the file, by qualified name (of
// every node of that name, in walk order), scanned when asked: a function
// has a few parameters. The walk runs when first asked.
class CallerParams {
 public:
  explicit CallerParams(const Value& record) : record_(record) {}
  // Empty when no node of that name has parameters; valid while this lives.
  ParamLists of(std::string_view caller) {
    if (!built_) build();
    const Named key{StringHash{}(caller), caller};
    auto [lo, hi] = std::equal_range(names_.begin(), names_.end(), key, before);
    if (lo == hi) return {};
    return {lists_.data() + (lo - names_.begin()), lists_.data() + (hi - names_.begin())};
  }

 private:
  // Ordered by hash first: names compare as text only on a tie, and a
  // name's nodes stay together, in walk order.
  struct Named {
    size_t hash;
    std::string_view name;
  };
  static bool before(const Named& a, const Named& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    return a.name < b.name;
  }
  struct Found {
    Named named;
    const Array* list;
  };
  void build() {
    built_ = true;
    std::vector<Found> found;
    DepthGuard guard;
    collect(opt_list(record_, "structure"), found, guard);
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return before(a.named, b.named); });
    names_.reserve(found.size());
    lists_.reserve(found.size());
    for (const Found& f : found) names_.push_back(f.named), lists_.push_back(f.list);
  }
  void collect(const Array& nodes, std::vector<Found>& found, DepthGuard& guard) {
    DepthGuard::Enter enter(guard);
    for (const Value& n : nodes) {
      const NodeMembers m(n);
      const Array& params = opt_list_member(m.parameters, "parameters");
      if (!params.empty()) {
        const std::string_view name = str_member(m.qualified_name, "qualified_name");
        found.push_back({{StringHash{}(name), name}, &params});
      }
      collect(opt_list_member(m.children, "children"), found, guard);
    }
  }

  const Value& record_;
  bool built_ = false;
  // Side by side: views into the record's structure, which the pass leaves
  // alone.
  std::vector<Named> names_;
  std::vector<const Array*> lists_;
};

// A python file's bare builtin calls stay external unless a wildcard import
// of an analysed file may bring in a namesake.
const std::unordered_set<std::string>* builtins_of(const Value& record, std::string_view language) {
  if (language != "python") return nullptr;
  for (const Value& imp : opt_list(record, "imports")) {
    const Value* wild = imp.get("is_wildcard");
    if (wild && wild->truthy() && !opt_list(imp, "resolved").empty()) return nullptr;
  }
  return &files_tables().python_builtins;
}


// Edges met in call order, as CallEdge rows: each pair's row is made when
// its first site comes, so its ids are spelt once, as the row's own texts.
class EdgeRows {
 public:
  // caller_hash: StringHash of caller, made once for the scope's calls.
  Array& sites_of(std::string_view caller, size_t caller_hash, std::string_view callee) {
    const uint32_t h = PositionIndex::mix(PairHash::combine(caller_hash, StringHash{}(callee)));
    const uint32_t at = index_.find(h, [&](uint32_t pos) {
      const auto& items = rows_[pos].as_object().items();
      return items[1].second.as_string() == callee && items[0].second.as_string() == caller;
    });
    if (at != PositionIndex::npos) return rows_[at].as_object().items()[2].second.as_array();
    Object e;
    e.items().reserve(3);
    e.push("caller", caller);
    e.push("callee", callee);
    e.push("sites", Array());
    rows_.emplace_back(std::move(e));
    index_.insert(h, static_cast<uint32_t>(rows_.size() - 1), rows_.size());
    return rows_.back().as_object().items()[2].second.as_array();
  }
  Array take() { return std::move(rows_); }

 private:
  Array rows_;
  PositionIndex index_;
};

// Resolves the file's calls, handing each resolved call's site to
// sink(caller id, its StringHash, callee id, site) in call order.
template <class Sink>
void resolve_calls_into(const Value& f, FileCalls& calls, const ResolutionTables& T, CalleeMemo* memo, Sink&& sink) {
  const std::string path = req_str(f, "path").str();
  const std::string language = req_str(f, "language").str();
  const FileAliases* aliases = T.module_aliases.find(path);
  const FileBindings* bindings = T.name_bindings.find(path);
  CallerLocals locals(opt_map(f, "_scope_defs"));
  CallerParams params(f);
  const std::unordered_set<std::string>* builtins = builtins_of(f, language);
  const OverloadTable* overloads = has_overloads(language) && !T.overloads.empty() ? &T.overloads : nullptr;
  std::optional<IncludeReach> reach;
  if (language == "c" || language == "cpp") reach.emplace(T.includes, path);
  const LanguageFacts facts = LanguageFacts::of(language);
  CalleeMemo own_memo;
  if (!memo) memo = &own_memo;
  const NameTable::Probe file_probe(path);

  std::vector<SymbolId> candidates;
  // A scope's calls come in runs: its id, node check and locals are kept
  // from one call to the next.
  uint32_t last_caller = 0;
  SymbolId caller_id;
  bool caller_known = false;
  bool have_locals = false;
  bool have_params = false;
  const KeyIndex* caller_locals = nullptr;
  const Object* caller_local_defs = nullptr;
  ParamLists caller_param_run;
  const ParamLists* caller_params = nullptr;
  std::optional<CallerScope> scope;
  size_t caller_hash = 0;
  bool have_last = false;
  // The file's arguments are set once; each call sets its own below.
  CalleeArgs a;
  a.file_path = path;
  a.nodes = &T.nodes;
  a.top_level_by_name = &T.top_level_by_name;
  a.members_by_parent_and_name = &T.members;
  a.module_aliases = aliases;
  a.top_level_classes = &T.top_level_classes;
  a.name_bindings = bindings;
  a.class_ids = &T.class_ids;
  a.class_bases = &T.class_bases;
  a.instance_of = &T.instance_of;
  a.language = language;
  a.ambiguous_out = &candidates;
  a.static_ids = &T.static_ids;
  a.builtins = builtins;
  a.include_reach = reach ? &*reach : nullptr;
  if (overloads) {
    a.overloads = overloads;
    a.count_args = true;
  }
  a.memo = memo;
  a.language_facts = &facts;
  a.file_probe = &file_probe;
  for (uint32_t i = 0; i < calls.rows.size(); ++i) {
    CallRow& call = calls.rows[i];
    const Str& caller = calls.caller_of(call);
    if (!have_last || call.caller != last_caller) {
      last_caller = call.caller;
      have_last = true;
      // Spelt in place: the id's block is reused from one scope to the next.
      spell_id(caller_id, path, caller);
      caller_hash = StringHash{}(caller_id);
      const SymbolId* caller_held = T.nodes.held(caller_id, caller_hash);
      caller_known = caller_held != nullptr;
      have_locals = false;
      have_params = false;
      caller_params = nullptr;
      scope.emplace(caller_id, path, &T.nodes, &T.class_ids, &T.instance_of, caller_held, caller_hash);
    }
    if (!caller_known) continue;
    // A dropped computed receiver leaves a bare member name that the bare-name
    // rungs would take for a free-standing call.
    if (call.has(CallRow::kDropped)) continue;

    candidates.clear();
    a.callee = calls.callee_of(call);
    a.caller_id = caller_id;
    a.line = call.line;
    if (!have_locals) {
      locals.of(caller, caller_locals, caller_local_defs);
      have_locals = true;
    }
    a.caller_local_index = caller_locals;
    a.caller_local_defs = caller_local_defs;
    // Only a bare callee asks whether it names a parameter: the structure
    // is walked for the parameter lists only if a file has one.
    if (!have_params && a.callee.find('.') == std::string_view::npos) {
      caller_param_run = params.of(caller);
      caller_params = caller_param_run.first ? &caller_param_run : nullptr;
      have_params = true;
    }
    a.caller_param_lists = caller_params;
    if (overloads) a.args = call.has(CallRow::kArgs) ? &call.args : nullptr;
    a.scope = &*scope;
    const SymbolId* target = resolve_callee_in_tables(a);

    if (!target) {
      if (!candidates.empty()) {
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        calls.set_candidates(i, Array(candidates.begin(), candidates.end()));
        call.flags |= CallRow::kAmbiguousHere;
      }
      continue;
    }
    call.flags |= CallRow::kResolved | CallRow::kResolvedHere;
    Object site;
    site.items().reserve(2 + call.has(CallRow::kArgs));
    site.push("line", call.line);
    site.push("indent", std::move(call.indent));
    if (call.has(CallRow::kArgs)) site.push("args", std::move(call.args));
    sink(caller_id, caller_hash, *target, std::move(site));
  }
}

}  // namespace

EdgeFragment resolve_file_calls(const Value& f, FileCalls& calls, const ResolutionTables& T, CalleeMemo* memo) {
  EdgeFragment fragment;
  resolve_calls_into(f, calls, T, memo, [&](const SymbolId& caller, size_t, const SymbolId& callee, Object&& site) {
    fragment.get_or_create_as(PairView(caller, callee), [&] { return PairKey(caller, callee); })
        .emplace_back(std::move(site));
  });
  return fragment;
}

Array resolve_file_call_edges(const Value& f, FileCalls& calls, const ResolutionTables& T, CalleeMemo* memo) {
  EdgeRows rows;
  resolve_calls_into(f, calls, T, memo,
                     [&](const SymbolId& caller, size_t caller_hash, const SymbolId& callee, Object&& site) {
                       rows.sites_of(caller, caller_hash, callee).emplace_back(std::move(site));
  });
  return rows.take();
}

EdgeFragment _resolve_calls_for_file(Value& f, const ResolutionTables& T, CalleeMemo* memo) {
  Value* calls_v = f.get("calls");
  if (!calls_v) throw KeyError("calls");
  if (!calls_v->is_array()) throw TypeError("'calls' must be a list");
  FileCalls rows = call_rows_of(Array(calls_v->as_array()));
  EdgeFragment fragment = resolve_file_calls(f, rows, T, memo);
  put_call_marks(rows, calls_v->as_array());
  return fragment;
}

void merge_edge_fragment(EdgeFragment& into, EdgeFragment&& fragment) {
  for (auto& [key, sites] : fragment) into.set(std::move(key), std::move(sites));
}

Array call_edges_of(EdgeFragment&& edges) {
  Array out;
  out.reserve(edges.size());
  for (auto& [key, sites] : edges) {
    Object e;
    e.items().reserve(3);
    e.push("caller", std::move(key.first));
    e.push("callee", std::move(key.second));
    e.push("sites", std::move(sites));
    out.emplace_back(std::move(e));
  }
  return out;
}

Array resolve_call_edges(Array& results) { return resolve_call_edges(results, _call_tables(results)); }

Array resolve_call_edges(Array& results, const ResolutionTables& T) {
  CalleeMemo memo;
  EdgeFragment edges;
  for (Value& f : results) merge_edge_fragment(edges, _resolve_calls_for_file(f, T, &memo));
  return call_edges_of(std::move(edges));
}

}  // namespace sorvo::cartograph2::resolution
