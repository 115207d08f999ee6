#include "cartograph2/driver/global_passes.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "cartograph2/resolution/call_edges.h"
#include "cartograph2/resolution/call_records.h"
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
#include "cartograph2/driver/background_tasks.h"

namespace sorvo::cartograph2::driver {

namespace res = resolution;

static_assert(OTHER_FILES_MAX == res::OTHER_FILES_MAX);

namespace {

// Each record's share of a pass, computed file by file on the workers.
template <typename Share, typename Make>
std::shared_ptr<std::vector<Share>> shares_of(Array& records, unsigned threads, Make make) {
  auto shares = std::make_shared<std::vector<Share>>(records.size());
  for_each_file(records.size(), threads,
                [&, &out = *shares](size_t i, unsigned worker) { out[i] = make(records[i], worker); });
  return shares;
}

// Drops what `held` holds once no one else holds it: what a task captured
// is freed with its slot at join() otherwise, on the caller's thread.
template <typename T>
void drop_shared(BackgroundTasks& behind, std::shared_ptr<T> held) {
  behind.drop(std::make_unique<std::shared_ptr<T>>(std::move(held)));
}

// Frees what `held` holds behind the caller's next steps, leaving it empty.
template <typename T>
void drop_moved(BackgroundTasks& behind, T& held) {
  behind.drop(std::make_unique<T>(std::move(held)));
}

// The shares of a pass are merged in walk order on `behind`, beside the
// passes that follow, by merge(shares) (which must read nothing those passes
// change).
template <typename Share, typename Make, typename Merge>
void by_file(Array& records, unsigned threads, BackgroundTasks& behind, Make make, Merge merge) {
  behind.run([&behind, merge = std::move(merge), shares = shares_of<Share>(records, threads, make)]() mutable {
    merge(*shares);
    drop_shared(behind, std::move(shares));
  });
}

// A table built beside other work, or else when first read; its failure
// is met when it is first read, where a run of one step after another
// would meet it.
template <typename T>
struct Beside {
  std::function<T()> make;
  std::unique_ptr<T> table;
  std::exception_ptr failure;
  bool built = false;

  void build() {
    built = true;
    try {
      table = std::make_unique<T>(make());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  T& get() {
    if (!built) build();
    if (failure) std::rethrow_exception(failure);
    return *table;
  }
};

// A file's share of the call pass: its fragment, or its edges' rows when
// the merge is a concatenation.
struct EdgeShare {
  res::EdgeFragment edges;
  Array rows;
};

// A file's share of the reference pass: its fragment, or its sorted rows
// and the prefix of its ids when the merge is a concatenation.
struct RefShare {
  res::ReferenceFragment refs;
  Array rows;
  std::string id_prefix;
};

// The shares' `rows` joined in walk order, each share freed once moved.
template <typename Share>
Array concatenated(std::vector<Share>& shares, Array Share::*rows) {
  size_t n = 0;
  for (const Share& s : shares) n += (s.*rows).size();
  Array out;
  out.reserve(n);
  for (Share& s : shares) {
    for (Value& v : s.*rows) out.emplace_back(std::move(v));
    s = Share();
  }
  return out;
}

// The sum of count(share) over the shares: what a table filled from all of
// them is sized for, so that it never rehashes.
template <typename Share, typename Count>
size_t total(const std::vector<Share>& shares, Count count) {
  size_t n = 0;
  for (const Share& s : shares) n += count(s);
  return n;
}

// Merges every share into `into` in walk order, each freed once merged.
template <typename Share, typename Into, typename MergeOne>
void merge_all(std::vector<Share>& shares, Into& into, MergeOne merge_one) {
  for (Share& s : shares) {
    merge_one(into, std::move(s));
    s = Share();
  }
}

// The `part` fragments of every share merged in walk order, each share
// emptied once merged.
template <typename Share, typename Fragment, typename MergeOne>
Fragment merged_parts(std::vector<Share>& shares, Fragment Share::*part, MergeOne merge_one) {
  Fragment into;
  into.reserve(total(shares, [part](const Share& s) { return (s.*part).size(); }));
  merge_all(shares, into, [&](Fragment& f, Share&& s) { merge_one(f, std::move(s.*part)); });
  return into;
}

// Merges the `Part` table of every share in walk order and turns it into the
// map's form in `out`; what that leaves of the merged table (its keys' index)
// is freed behind.
template <auto Part>
void merge_scope_part(std::vector<res::ScopeTables>& shares, Object& out, BackgroundTasks& behind) {
  res::ScopeTables merged;
  auto& table = merged.*Part;
  table.reserve(total(shares, [](const res::ScopeTables& f) { return (f.*Part).size(); }));
  for (res::ScopeTables& s : shares) {
    res::ScopeTables part;
    part.*Part = std::move(s.*Part);
    res::merge_scope_tables(merged, std::move(part));
  }
  out = res::to_value(std::move(table));
  drop_moved(behind, table);
}

// Frees every table of `t` but the two the inheritance rows read, behind the
// passes that follow: freed on the workers, the largest (the class-name
// table, or the nodes on C and C++ trees) left every other worker idle until
// it was done.
void free_all_but_bases(res::ResolutionTables& t, BackgroundTasks& behind) {
  drop_moved(behind, t.top_level_classes);
  drop_moved(behind, t.nodes);
  drop_moved(behind, t.top_level_by_name);
  drop_moved(behind, t.members);
  drop_moved(behind, t.static_ids);
  drop_moved(behind, t.module_aliases);
  drop_moved(behind, t.name_bindings);
  drop_moved(behind, t.class_ids);
  drop_moved(behind, t.instance_of);
  drop_moved(behind, t.includes);
  drop_moved(behind, t.overloads);
}

}  // namespace

GlobalTables run_global_passes(Array& records, unsigned threads) { return run_global_passes(records, {}, threads); }

GlobalTables run_global_passes(Array& records, HeldCalls held, unsigned threads) {
  if (threads == 0) threads = default_threads(records.size());
  if (held.size() != records.size()) held.resize(records.size());
  // The calls of every record as rows, from the call pass to the external
  // one; freed behind as a whole.
  auto calls = std::make_unique<HeldCalls>(std::move(held));
  GlobalTables g;
  const res::Spread spread{
      [threads](size_t n, const std::function<void(size_t, unsigned)>& work) { for_each_file(n, threads, work); },
      threads};
  // Merges of the passes' shares and the freeing of tables no later pass
  // reads, beside the passes that follow. Each merge writes its own member
  // of `g`.
  BackgroundTasks behind(threads > 1);
  // Ids that name their file let the per-file tables merge by
  // concatenation, in walk order, of what the workers made.
  const bool apart = res::ids_name_their_file(records);
  Beside<res::ModuleDefNames> names{[&] { return res::ModuleDefNames(records); }};
  // Where ids name their file, the owners are only looked up for the scopes
  // that name no node of theirs, found first: the tables keep only the
  // owners of their names (most trees have none).
  std::vector<std::optional<res::UnownedScopes>> unowned;
  Beside<res::ScopeOwnerTables> owners{[&] {
    return apart ? res::scope_owners_by_file(records, unowned, spread)
                 : res::_scope_owner_tables(records, false, spread, true);
  }};
  {
    // One tables bundle serves the first three passes: it reads neither the
    // call marks nor `mentions`, the only things they change. The reference
    // pass goes first: the mentions it frees make room for the edges.
    // The module-level names the reference pass reads and the owners the
    // scope pass reads are gathered beside the tables: all three only read
    // what of the records no pass changes before the scope pass. On one
    // thread they wait for their pass, and hold no memory before it.
    std::unique_ptr<res::ResolutionTables> owned_tables;
    {
      BackgroundTasks beside(threads > 1);
      if (threads > 1) {
        beside.run([&] { names.build(); });
        beside.run([&] { owners.build(); });
      }
      owned_tables = std::make_unique<res::ResolutionTables>(res::_call_tables(records, spread));
      beside.join();
    }
    const res::ResolutionTables& tables = *owned_tables;
    {
      // Removes `mentions`.
      const res::ModuleDefNames& module_def_names = names.get();
      by_file<RefShare>(
          records, threads, behind,
          [&](Value& f, unsigned) {
            RefShare share;
            // Read before the pass changes the record.
            if (apart) share.id_prefix = res::make_id(res::req_str(f, "path"), "");
            share.refs = res::_resolve_references_for_file(f, tables, module_def_names);
            if (apart) share.rows = res::reference_rows_of(std::move(share.refs)), share.refs = {};
            return share;
          },
          [&g, apart](std::vector<RefShare>& shares) {
            if (apart) {
              // Every key of a file begins with its id prefix, which no
              // other file's key does: the files' sorted rows, in the order
              // of their prefixes, are the rows of all keys sorted.
              std::vector<RefShare*> order;
              for (RefShare& s : shares)
                if (!s.rows.empty()) order.push_back(&s);
              std::sort(order.begin(), order.end(),
                        [](const RefShare* a, const RefShare* b) { return a->id_prefix < b->id_prefix; });
              Array rows;
              rows.reserve(total(shares, [](const RefShare& s) { return s.rows.size(); }));
              for (RefShare* s : order)
                for (Value& row : s->rows) rows.emplace_back(std::move(row));
              g.references = std::move(rows);
              return;
            }
            g.references = res::reference_rows_of(
                merged_parts(shares, &RefShare::refs, [](res::ReferenceFragment& into, res::ReferenceFragment&& f) {
                  res::merge_reference_fragment(into, std::move(f));
                }));
          });
      behind.drop(std::move(names.table));
    }
    {
      // Marks every call resolved or ambiguous; a memo per worker, as a memo
      // only saves work and never changes a result. A record that still
      // holds its calls gives them up here.
      std::vector<res::CalleeMemo> memos(threads);
      by_file<EdgeShare>(
          records, threads, behind,
          [&](Value& f, unsigned worker) {
            std::optional<FileCalls>& rows = (*calls)[&f - records.data()];
            if (!rows) rows = res::take_call_rows(f);
            EdgeShare share;
            if (apart) share.rows = res::resolve_file_call_edges(f, *rows, tables, &memos[worker]);
            else share.edges = res::resolve_file_calls(f, *rows, tables, &memos[worker]);
            return share;
          },
          [&g, apart](std::vector<EdgeShare>& shares) {
            if (apart) {
              g.edges = concatenated(shares, &EdgeShare::rows);
              return;
            }
            g.edges = res::call_edges_of(
                merged_parts(shares, &EdgeShare::edges, [](res::EdgeFragment& into, res::EdgeFragment&& f) {
                  res::merge_edge_fragment(into, std::move(f));
                }));
          });
    }
    // What only the inheritance rows read is kept for them; the rest is
    // freed beside the external pass, and its free pages handed back once it
    // is: the pass's fragments grow in other threads' heaps.
    free_all_but_bases(*owned_tables, behind);
    behind.trim();
    behind.run([&g, &behind, owned = std::move(owned_tables)]() mutable {
      g.inheritance = res::inheritance_rows(owned->class_bases, owned->merged_links);
      behind.drop(std::move(owned));
    });
  }
  Beside<res::ThirdPartyImportsRead> third_party_imports{[&] { return res::read_third_party_imports(records, spread); }};
  {
    // Reads the marks; each file's calls are freed by the worker that
    // reads them: freed behind, they were still held while the scope tables
    // grew, in heaps those threads could not reuse.
    // The third-party summary reads the table: its merge is waited for alone.
    BackgroundTasks external_merge(threads > 1);
    // The pass changes no record: their imports are read beside it, and the
    // views into them stay valid, as the scope pass only removes members of
    // the records (which the read must be done with by then).
    BackgroundTasks imports_read(threads > 1);
    imports_read.run([&] { third_party_imports.build(); });
    by_file<res::ExternalFragment>(
        records, threads, external_merge,
        [&](Value& r, unsigned) {
          std::optional<FileCalls>& rows = (*calls)[&r - records.data()];
          res::ExternalFragment out = res::external_calls_of(r, *rows);
          rows.reset();
          return out;
        },
        [&g, apart](std::vector<res::ExternalFragment>& shares) {
          if (apart) {
            // A file's scope ids are distinct (its callers are) and no other
            // file's.
            Object table;
            table.items().reserve(total(shares, [](const res::ExternalFragment& f) { return f.size(); }));
            for (res::ExternalFragment& f : shares) {
              for (auto& [id, entries] : f) table.push(std::move(id), std::move(entries));
              f = {};
            }
            g.external_calls = std::move(table);
            return;
          }
          res::ExternalCallTable external;
          merge_all(shares, external, [](res::ExternalCallTable& t, res::ExternalFragment&& f) { t.merge(std::move(f)); });
          g.external_calls = std::move(external.table);
        });
    // Not trimmed after: a trim holds each heap's lock in turn while it
    // works, and the scope pass and its merges waited on it, for pages the
    // peak (the tables') does not need back.
    calls.reset();
    imports_read.join();
    {
      // Removes the scope scaffolding, freed behind (what is left of it is
      // small: freed on the workers it measured no lower).
      auto scaffolding = std::make_unique<std::vector<Array>>(records.size());
      const res::ScopeOwnerTables& scope_owners = owners.get();
      if (apart) {
        // Each file's tables in the map's form, made on the workers: a
        // file's flow keys are ids of its own, so the flow table is their
        // concatenation.
        struct FileScopes {
          res::FileDefs defs;
          Object flow;
        };
        auto files = shares_of<FileScopes>(records, threads, [&](Value& r, unsigned) {
          const size_t i = &r - records.data();
          res::ScopeTables t =
              res::_scope_tables_for_file(r, scope_owners, &(*scaffolding)[i], unowned[i] ? &*unowned[i] : nullptr);
          FileScopes out;
          out.flow = res::to_value(std::move(t.flow));
          out.defs = res::file_defs_of(std::move(t));
          return out;
        });
        behind.run([&g, &behind, files]() mutable {
          std::vector<res::FileDefs> defs(files->size());
          for (size_t i = 0; i < defs.size(); ++i) defs[i] = std::move((*files)[i].defs);
          g.defs = res::merge_file_defs(defs);
          drop_shared(behind, std::move(files));
        });
        behind.run([&g, &behind, files]() mutable {
          Object flow;
          flow.items().reserve(total(*files, [](const FileScopes& f) { return f.flow.size(); }));
          for (FileScopes& f : *files) {
            for (auto& item : f.flow.items()) flow.items().emplace_back(std::move(item));
            f.flow = Object();
          }
          g.flow = std::move(flow);
          drop_shared(behind, std::move(files));
        });
      } else {
        auto shares = shares_of<res::ScopeTables>(records, threads, [&](Value& r, unsigned) {
          return res::_scope_tables_for_file(r, scope_owners, &(*scaffolding)[&r - records.data()]);
        });
        // The two tables merge side by side, each from its own half of every
        // share.
        behind.run([&g, &behind, shares]() mutable {
          merge_scope_part<&res::ScopeTables::defs>(*shares, g.defs, behind);
          drop_shared(behind, std::move(shares));
        });
        behind.run([&g, &behind, shares]() mutable {
          merge_scope_part<&res::ScopeTables::flow>(*shares, g.flow, behind);
          drop_shared(behind, std::move(shares));
        });
      }
      behind.drop(std::move(owners.table));
      behind.drop(std::move(scaffolding));
    }
    external_merge.join();
  }
  g.third_party = res::build_third_party(std::move(third_party_imports.get()), g.external_calls, spread);
  behind.join();
  return g;
}

Array other_files(const std::vector<std::string>& paths) {
  Array out;
  for (std::string& p : res::other_files_list(paths)) out.emplace_back(std::move(p));
  return out;
}

}  // namespace sorvo::cartograph2::driver
