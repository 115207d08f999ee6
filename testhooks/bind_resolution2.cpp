// Test hooks for the resolution passes over the tables bundle: callee
// resolution, call edges, external calls, references, scope tables, the
// dependency surface and the other-files list. Records go in as plain lists
// of dicts; each pass hook also hands back the records as the pass left them.
// The scanning forms of the ladder's indexed lookups live here, so a
// randomized test can compare the two.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <set>

#include "cartograph2/declarations/uid_tags.h"
#include "cartograph2/driver/parallel_files.h"
#include "cartograph2/files/file_tables.h"
#include "cartograph2/resolution/call_edges.h"
#include "cartograph2/resolution/call_tables.h"
#include "cartograph2/resolution/callee_ladder.h"
#include "cartograph2/resolution/callee_resolution.h"
#include "cartograph2/resolution/external_calls.h"
#include "cartograph2/resolution/other_files.h"
#include "cartograph2/resolution/records.h"
#include "cartograph2/resolution/references.h"
#include "cartograph2/resolution/scope_tables.h"
#include "cartograph2/resolution/third_party.h"
#include "common/nb_support.h"
#include "testhooks/resolution_hooks.h"

namespace nb = nanobind;
namespace res = sorvo::cartograph2::resolution;
using sorvo::Array;
using sorvo::Object;
using sorvo::Value;
using sorvo::testhooks::candidates;
using sorvo::testhooks::native;
using sorvo::testhooks::records;

namespace {

// Takes the value by copy or move; callers that are done with a large table move it in to avoid a
// deep copy.
nb::object py(Value v) { return sorvo::nbs::to_py(v); }

// Plain scans of one name's candidate list, in place of the tables' indexes
// and the pass memo.
struct PlainLookups {
  // The ladder calls these methods by name in place of its indexed lookups. The returned pointer
  // refers to an id in the candidate list, so the table must stay alive and unchanged while it is
  // used.
  const std::string* first_in_file(const res::NameTable& t, std::string_view name, std::string_view path) {
    for (const auto& id : candidates(t, name))
      if (res::id_in_file(id, path)) return &id;
    return nullptr;
  }
  // Counts the name's candidates in one file and hands back the first of them. The file test comes
  // before the increment, so ids from other files do not count, and first stays null when the
  // count is 0.
  size_t count_in_file(const res::NameTable& t, std::string_view name, std::string_view path,
                       const std::string*& first) {
    size_t n = 0;
    first = nullptr;
    for (const auto& id : candidates(t, name))
      if (res::id_in_file(id, path) && n++ == 0) first = &id;
    return n;
  }
  // Tags are stripped from the candidate only, so want has to come without them. The id returned
  // is the full one, tags included.
  const std::string* first_untagged_equal(const res::NameTable& t, std::string_view name, std::string_view want) {
    for (const auto& id : candidates(t, name))
      if (sorvo::cartograph2::strip_uid_tags(id) == want) return &id;
    return nullptr;
  }
  // Counts every candidate of the family but keeps only the first two ids. With three matches,
  // count is 3 while first and second hold the first two in list order.
  res::NameTable::FamilyCount in_family(const res::NameTable& t, std::string_view name, std::string_view family) {
    res::NameTable::FamilyCount out;
    for (const auto& id : candidates(t, name))
      if (res::family_of_id(id) == family) {
        if (out.count == 0) out.first = &id;
        else if (out.count == 1) out.second = &id;
        ++out.count;
      }
    return out;
  }
  // True when the family's candidates all share one qualified name, whatever their files:
  // "a.rb::Cart" and "b.rb::Cart" leave just "Cart" in the set. No candidate at all gives false,
  // as the set is then empty.
  bool one_qualified_name(const res::NameTable& t, std::string_view name, std::string_view family) {
    std::set<std::string> qnames;
    for (const auto& id : candidates(t, name))
      if (res::family_of_id(id) == family) qnames.insert(id.substr(id.find("::") + 2));
    return qnames.size() == 1;
  }
  // A member rather than a local, because members_on_namesakes returns a reference to it. That
  // reference holds the current answer only until the next call clears the list.
  std::vector<std::string> hits;
  template <class Chain>
  const std::vector<std::string>& members_on_namesakes(const res::NameTable& t, std::string_view root,
                                                       std::string_view member, std::string_view family,
                                                       Chain&& chain) {
    hits.clear();
    // Every class of this name in the family is asked for the member through chain, where null
    // means not found. Namesakes that reach the same definition add it once, and the order of
    // first discovery is kept, so one entry means a unique answer.
    for (const auto& c : candidates(t, root))
      if (res::family_of_id(c) == family)
        if (const std::string* hit = chain(c, member))
          if (std::find(hits.begin(), hits.end(), *hit) == hits.end()) hits.push_back(*hit);
    return hits;
  }
};

// One query of the ladder: a dict with callee, file, caller (a scope key of
// that file), and optionally line and language (default: the record's).
// `nulls` names the optional arguments to pass as null.
struct Query {
  std::string callee, file, caller_id, language;
  std::optional<int64_t> line;
  res::NameViewSet locals;  // views into the records
};

// Fills a query from its dict and from the record of its file. If no record has that path, the
// locals stay empty, and so does the language unless the query names one.
Query query_of(const Value& q, const Array& rs) {
  Query out;
  out.callee = res::req_str(q, "callee");
  out.file = res::req_str(q, "file");
  // The caller's scope key does two jobs: joined with the file it forms the caller id, and by
  // itself it finds the scope's names in "_scope_defs".
  const sorvo::Str& caller = res::req_str(q, "caller");
  out.caller_id = res::make_id(out.file, caller);
  // A missing line, or one that is not an integer, leaves the field empty instead of failing.
  if (const Value* l = q.get("line"); l && l->is_int()) out.line = l->as_int();
  for (const Value& r : rs) {
    if (res::req_str(r, "path") != out.file) continue;
    out.language = res::req_str(r, "language");
    if (const sorvo::Object* defs = res::opt_map(r, "_scope_defs"))
      if (const Value* scope = defs->find(caller); scope && scope->is_object())
        for (const auto& [name, entries] : scope->as_object()) out.locals.insert(name.view());
  }
  // Read after the loop so that a language given in the query overrides the record's.
  if (const sorvo::Str* l = res::opt_str(q, "language")) out.language = *l;
  return out;
}

template <class Run>
nb::list run_queries(const Array& rs, const Array& queries, const std::vector<std::string>& nulls, Run&& run) {
  // Built once for all the queries. The arguments below point into these tables, so nothing that
  // run returns may still refer to them.
  res::ResolutionTables T = res::_call_tables(rs);
  auto is_null = [&](std::string_view k) { return std::find(nulls.begin(), nulls.end(), k) != nulls.end(); };
  nb::list out;
  for (const Value& qv : queries) {
    // The query and its candidate list live for one round of the loop, and the arguments hold
    // pointers to both, so run must finish with them before it returns.
    Query q = query_of(qv, rs);
    std::vector<std::string> cands;
    res::CalleeArgs a;
    a.callee = q.callee;
    a.file_path = q.file;
    a.caller_id = q.caller_id;
    a.nodes = &T.nodes;
    a.top_level_by_name = &T.top_level_by_name;
    a.members_by_parent_and_name = &T.members;
    // Aliases and name bindings are per file, so the lookup passes that file's entry alone,
    // whereas the other tables are passed whole.
    a.module_aliases = is_null("module_aliases") ? nullptr : T.module_aliases.find(q.file);
    a.top_level_classes = is_null("top_level_classes") ? nullptr : &T.top_level_classes;
    a.name_bindings = is_null("name_bindings") ? nullptr : T.name_bindings.find(q.file);
    a.class_ids = is_null("class_ids") ? nullptr : &T.class_ids;
    a.class_bases = is_null("class_bases") ? nullptr : &T.class_bases;
    a.line = is_null("line") ? std::nullopt : q.line;
    a.instance_of = is_null("instance_of") ? nullptr : &T.instance_of;
    a.language = q.language;
    a.ambiguous_out = is_null("ambiguous_out") ? nullptr : &cands;
    a.static_ids = is_null("static_ids") ? nullptr : &T.static_ids;
    a.caller_locals = is_null("caller_locals") ? nullptr : &q.locals;
    out.append(run(a, cands));
  }
  return out;
}

// Candidates come back as None when they were not asked for, and as a list, possibly empty, when
// they were. A test can so tell "not reported" from "nothing ambiguous".
nb::object result_pair(const std::optional<std::string>& hit, const std::vector<std::string>& cands,
                       bool reported) {
  nb::object r = hit ? nb::object(nb::str(hit->c_str())) : nb::none();
  nb::object c = nb::none();
  if (reported) c = nb::cast(cands);
  return nb::make_tuple(r, c);
}

void bind(nb::module_& m) {
  m.def(
      "resolution2_resolve_callee",
      [](nb::handle results, nb::handle queries, std::vector<std::string> nulls) {
        Array rs = records(results);
        Value qs = sorvo::nbs::from_py(queries);
        // Tests the same name as run_queries does, so that a null ambiguous_out shows as None and
        // not as an empty list.
        bool reported = std::find(nulls.begin(), nulls.end(), "ambiguous_out") == nulls.end();
        return run_queries(rs, qs.as_array(), nulls, [&](const res::CalleeArgs& a, std::vector<std::string>& cands) {
          return result_pair(res::resolve_callee(a), cands, reported);
        });
      },
      nb::arg("results"), nb::arg("queries"), nb::arg("nulls") = std::vector<std::string>{});
  // Each query through the indexed ladder (sharing one memo, as a pass does)
  // and through plain scans: [((hit, cands), (hit, cands))].
  m.def("resolution2_callee_indexed_vs_plain", [](nb::handle results, nb::handle queries) {
    Array rs = records(results);
    Value qs = sorvo::nbs::from_py(queries);
    // Declared outside the query loop, so answers remembered for one query can affect the next. A
    // wrong reuse then shows up as a difference from the plain scan.
    res::CalleeMemo memo;
    // The arguments are taken by value because the memo is set on them.
    return run_queries(rs, qs.as_array(), {}, [&](res::CalleeArgs a, std::vector<std::string>& cands) {
      a.memo = &memo;
      auto indexed = res::resolve_callee(a);
      // Both runs write their candidates to the same list through ambiguous_out. The first run's
      // are copied and the list is cleared, or the second result would contain them too.
      std::vector<std::string> first = cands;
      cands.clear();
      PlainLookups plain;
      const std::string* scanned_hit = res::ladder::run(a, plain);
      std::optional<std::string> scanned;
      // Copied at once, because the pointer may refer to the hits kept in plain, which goes away
      // at the end of this query.
      if (scanned_hit) scanned = *scanned_hit;
      return nb::make_tuple(result_pair(indexed, first, true), result_pair(scanned, cands, true));
    });
  });
  m.def("resolution2_resolve_call_edges", [](nb::handle results) {
    Array rs = records(results);
    // The pass works on rs itself and not on a copy; the records are moved out only after it has
    // finished.
    Array edges = native([&] { return res::resolve_call_edges(rs); });
    return nb::make_tuple(py(std::move(edges)), py(std::move(rs)));
  });
  // One record's fragment against the tables of all: ([(caller, callee, sites)], record).
  m.def("resolution2_resolve_calls_for_file", [](nb::handle results, size_t index) {
    Array rs = records(results);
    // The tables cover all the records, though only one is resolved, so its calls can reach
    // definitions in the other files.
    res::ResolutionTables T = res::_call_tables(rs);
    Value& f = rs.at(index);
    res::EdgeFragment frag = res::_resolve_calls_for_file(f, T);
    nb::list out;
    // Moving the sites empties the fragment, which is not used again after this loop.
    for (auto& [key, sites] : frag) out.append(nb::make_tuple(key.first, key.second, py(std::move(sites))));
    return nb::make_tuple(out, py(std::move(f)));
  });
  m.def("resolution2_build_external_calls", [](nb::handle results) {
    Array rs = records(results);
    auto [table, other] = native([&] { return res::build_external_calls(rs); });
    return nb::make_tuple(py(std::move(table)), py(std::move(other)), py(std::move(rs)));
  });
  m.def("resolution2_resolve_references", [](nb::handle results) {
    Array rs = records(results);
    Array rows = native([&] { return res::resolve_references(rs); });
    return nb::make_tuple(py(std::move(rows)), py(std::move(rs)));
  });
  // The references of every record with the module-level names indexed and scanned.
  m.def("resolution2_references_indexed_vs_plain", [](nb::handle results) {
    Array rs = records(results);
    res::ResolutionTables T = res::_call_tables(rs);
    res::ModuleDefNames names(rs);
    // Copied before the first loop, since resolving works on the records in place. The second run
    // thus starts from the same input and not from what the first one left.
    Array copy = rs;
    res::ReferenceFragment a, b;
    // The last argument is the only difference between the runs: false for the indexed names, true
    // for the scan. Both share the tables and names built above.
    for (Value& f : rs) res::merge_reference_fragment(a, res::_resolve_references_for_file(f, T, names, false));
    for (Value& f : copy) res::merge_reference_fragment(b, res::_resolve_references_for_file(f, T, names, true));
    return nb::make_tuple(py(res::reference_rows_of(a)), py(res::reference_rows_of(b)));
  });
  m.def("resolution2_build_scope_tables", [](nb::handle results) {
    Array rs = records(results);
    auto [defs, flow] = native([&] { return res::build_scope_tables(rs); });
    return nb::make_tuple(py(std::move(defs)), py(std::move(flow)), py(std::move(rs)));
  });
  m.def("resolution2_scope_owner_tables", [](nb::handle results) {
    Array rs = records(results);
    res::ScopeOwnerTables t = res::_scope_owner_tables(rs);
    nb::set real;
    for (const auto& id : t.real_ids) real.add(nb::str(id.c_str()));
    nb::dict owners;
    for (const auto& [name, ids] : t.owner_by_name) owners[nb::str(name.c_str())] = nb::cast(ids);
    return nb::make_tuple(real, owners);
  });
  m.def(
      "resolution2_build_third_party",
      [](nb::handle results, nb::handle external_calls, unsigned threads) {
        Value rs = sorvo::nbs::from_py(results);
        Value ext = sorvo::nbs::from_py(external_calls);
        // Checked here because as_array and as_object below rely on these kinds; the caller gets a
        // clear type error before any work begins.
        if (!rs.is_array() || !ext.is_object())
          throw sorvo::TypeError("results must be a list, external_calls a dict");
        // Pairs the thread count with a function that spreads the work over that many threads. The
        // count is captured by value, so both parts always agree.
        const res::Spread spread{[threads](size_t n, const std::function<void(size_t, unsigned)>& work) {
                                   sorvo::cartograph2::driver::for_each_file(n, threads, work);
                                 },
                                 threads};
        return py(native([&] { return Value(res::build_third_party(rs.as_array(), ext.as_object(), spread)); }));
      },
      nb::arg("results"), nb::arg("external_calls"), nb::arg("threads") = 1);
  m.def("resolution2_other_files_list", [](std::vector<std::string> names) { return res::other_files_list(names); });
  // Every code point the external-call pass takes for an upper-case initial.
  m.def("resolution2_upper_chars", [] {
    std::vector<uint32_t> out;
    for (char32_t c = 0; c < 0x110000; ++c) {
      // Surrogates are not characters, so they are never put to the test.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      if (res::is_upper_char(c)) out.push_back(static_cast<uint32_t>(c));
    }
    return out;
  });
  // The passes in the directory driver's order over one record list.
  m.def("resolution2_pipeline", [](nb::handle results) {
    Array rs = records(results);
    // All the passes run on the same record list, so whatever one changes in the records is what
    // the next one reads. Changing their order can therefore change the output.
    Object out = native([&] {
      Object o;
      o.push("edges", res::resolve_call_edges(rs));
      o.push("references", res::resolve_references(rs));
      // Only the table of external calls is kept; the third-party pass below needs it.
      Object ext = res::build_external_calls(rs).first;
      auto [defs, flow] = res::build_scope_tables(rs);
      // Has to run before ext is moved into the output on the next line, as it reads that table.
      Value third = res::build_third_party(rs, ext);
      o.push("external_calls", std::move(ext));
      o.push("defs", std::move(defs));
      o.push("flow", std::move(flow));
      o.push("third_party", std::move(third));
      // The records go in last, because the passes above still needed them.
      o.push("files", std::move(rs));
      return o;
    });
    return py(std::move(out));
  });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 75, bind);
