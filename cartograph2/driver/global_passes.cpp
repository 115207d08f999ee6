#include "cartograph2/driver/global_passes.h"

#include "cartograph2/resolution/call_edges.h"
#include "cartograph2/resolution/call_tables.h"
#include "cartograph2/resolution/external_calls.h"
#include "cartograph2/resolution/inheritance_edges.h"
#include "cartograph2/resolution/other_files.h"
#include "cartograph2/resolution/references.h"
#include "cartograph2/resolution/scope_tables.h"
#include "cartograph2/resolution/third_party.h"
#include "cartograph2/driver/analysis_pool.h"
#include "cartograph2/driver/driver.h"
#include "cartograph2/driver/parallel_files.h"
#include "cartograph2/driver/reaper.h"

namespace sorvo::cartograph2::driver {

namespace res = resolution;

static_assert(OTHER_FILES_MAX == res::OTHER_FILES_MAX);

namespace {

// Each record's share of a pass, computed file by file on the workers and
// then merged in walk order.
template <typename Share, typename Make, typename Merge, typename Reserve>
void by_file(Array& records, unsigned threads, Make make, Merge merge, Reserve reserve) {
  std::vector<Share> shares(records.size());
  for_each_file(records.size(), threads, [&](size_t i, unsigned worker) { shares[i] = make(records[i], worker); });
  // Sized for every share at once, the merged tables never rehash.
  reserve(shares);
  for (Share& s : shares) {
    merge(std::move(s));
    s = Share();
  }
}

template <typename Share, typename Make, typename Merge>
void by_file(Array& records, unsigned threads, Make make, Merge merge) {
  by_file<Share>(records, threads, make, merge, [](const std::vector<Share>&) {});
}

// Items of every share's table `of`.
template <typename Share, typename Of>
size_t total_items(const std::vector<Share>& shares, Of of) {
  size_t n = 0;
  for (const Share& s : shares) n += of(s).size();
  return n;
}

}  // namespace

GlobalTables run_global_passes(Array& records, unsigned threads) {
  if (threads == 0) threads = default_threads(records.size());
  GlobalTables g;
  const res::Spread spread{
      [threads](size_t n, const std::function<void(size_t, unsigned)>& work) { for_each_file(n, threads, work); },
      threads};
  // The pass tables are freed behind the passes that follow them.
  Reaper reaper;
  {
    // One tables bundle serves the first three passes: it reads neither the
    // call marks nor `mentions`, the only things they change.
    auto owned_tables = std::make_unique<const res::ResolutionTables>(res::_call_tables(records, spread));
    const res::ResolutionTables& tables = *owned_tables;
    {
      // Marks every call resolved or ambiguous; a memo per worker, as a memo
      // only saves work and never changes a result.
      std::vector<res::CalleeMemo> memos(threads);
      res::EdgeFragment edges;
      by_file<res::EdgeFragment>(
          records, threads,
          [&](Value& f, unsigned worker) { return res::_resolve_calls_for_file(f, tables, &memos[worker]); },
          [&](res::EdgeFragment&& f) { res::merge_edge_fragment(edges, std::move(f)); },
          [&](const std::vector<res::EdgeFragment>& all) {
            edges.reserve(total_items(all, [](const res::EdgeFragment& f) -> const auto& { return f; }));
          });
      g.edges = res::call_edges_of(std::move(edges));
    }
    {
      // Removes `mentions`.
      auto owned_names = std::make_unique<const res::ModuleDefNames>(records);
      const res::ModuleDefNames& module_def_names = *owned_names;
      res::ReferenceFragment refs;
      by_file<res::ReferenceFragment>(
          records, threads,
          [&](Value& f, unsigned) { return res::_resolve_references_for_file(f, tables, module_def_names); },
          [&](res::ReferenceFragment&& f) { res::merge_reference_fragment(refs, std::move(f)); },
          [&](const std::vector<res::ReferenceFragment>& all) {
            refs.reserve(total_items(all, [](const res::ReferenceFragment& f) -> const auto& { return f; }));
          });
      g.references = res::reference_rows_of(refs);
      reaper.drop(std::move(owned_names));
    }
    g.inheritance = res::inheritance_rows(tables.class_bases, tables.merged_links);
    reaper.drop(std::move(owned_tables));
  }
  {
    // Reads the marks, removes `calls`.
    res::ExternalCallTable external;
    // Freed on the reaper: frees spread over the workers mostly wait on
    // each other for the heaps the records were allocated from.
    auto removed = std::make_unique<std::vector<Value>>(records.size());
    by_file<res::ExternalFragment>(
        records, threads,
        [&](Value& r, unsigned) { return res::_external_calls_for_file(r, &(*removed)[&r - records.data()]); },
        [&](res::ExternalFragment&& f) { external.merge(std::move(f)); });
    g.external_calls = std::move(external.table);
    reaper.drop(std::move(removed));
  }
  {
    // Removes the scope scaffolding.
    auto owned_owners = std::make_unique<const res::ScopeOwnerTables>(res::_scope_owner_tables(records, false, spread));
    const res::ScopeOwnerTables& owners = *owned_owners;
    res::ScopeTables tables;
    by_file<res::ScopeTables>(
        records, threads, [&](Value& r, unsigned) { return res::_scope_tables_for_file(r, owners); },
        [&](res::ScopeTables&& f) { res::merge_scope_tables(tables, std::move(f)); },
        [&](const std::vector<res::ScopeTables>& all) {
          tables.defs.reserve(total_items(all, [](const res::ScopeTables& f) -> const auto& { return f.defs; }));
          tables.flow.reserve(total_items(all, [](const res::ScopeTables& f) -> const auto& { return f.flow; }));
        });
    g.defs = res::to_value(std::move(tables.defs));
    g.flow = res::to_value(std::move(tables.flow));
    reaper.drop(std::move(owned_owners));
  }
  g.third_party = res::build_third_party(records, g.external_calls);
  return g;
}

Array other_files(const std::vector<std::string>& paths) {
  Array out;
  for (std::string& p : res::other_files_list(paths)) out.emplace_back(std::move(p));
  return out;
}

}  // namespace sorvo::cartograph2::driver
