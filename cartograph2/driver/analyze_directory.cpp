// analyze_directory: walk, classify every file, resolve imports, run the
// global passes in their fixed order and assemble the MapArtifact.
#include <malloc.h>
#include <mimalloc.h>

#include <cstdint>
#include <optional>

#include "cartograph2/driver/analysis_pool.h"
#include "cartograph2/driver/background_tasks.h"
#include "cartograph2/driver/driver.h"
#include "cartograph2/driver/global_passes.h"
#include "cartograph2/driver/parallel_files.h"
#include "cartograph2/files/call_compaction.h"
#include "cartograph2/files/file_tables.h"
#include "cartograph2/files/file_walk.h"
#include "cartograph2/files/import_resolution.h"
#include "cartograph2/files/posix_path.h"
#include "common/errors.h"
#include "common/grammar.h"

namespace sorvo::cartograph2::driver {

namespace {

// Blocks from this size on are mapped on their own: the C library's
// starting bound, held there once the files are analysed.
constexpr int kBigBlockBytes = 128 << 10;

// While the files are analysed, blocks up to this size come from the heap,
// and free heap up to this size stays with it: each file's tables and lists
// then land on pages the files before it left. Left to itself the C library
// maps big blocks on their own and trims the heap's freed top after each
// file, so that the next one faults in fresh pages, until some large block
// freed happens to raise both bounds.
constexpr int kFileHeapBytes = 32 << 20;

// Root-relative "/" path of a walked file, or its bare name outside the base.
std::string relative_path(std::string_view path, std::string_view base) {
  try {
    return posix::relative_to(path, base);
  } catch (const sorvo::ValueError&) {
    return std::string(posix::last_component(path));
  }
}

// The thinnings of the calls of the records that hold their own.
void thin_value_calls(Array& records, bool by_edge, bool by_caller) {
  for (Value& r : records) {
    Value* calls = r.get("calls");
    if (!calls) throw sorvo::KeyError("calls");
    if (!calls->is_array()) throw sorvo::TypeError("'calls' must be a list");
    if (by_edge) *calls = dedupe_calls_by_edge(calls->as_array());
    if (by_caller) *calls = dedupe_consecutive_calls_by_caller(calls->as_array());
  }
}

}  // namespace

size_t unindexed_rows(const Object& artifact) {
  const Value* u = artifact.find("unindexed");
  return u && u->is_array() ? u->as_array().size() : 0;
}

Object analyze_directory(const Target& target, const std::optional<std::vector<std::string>>& skip_dirs,
                         const Hooks& hooks) {
  // The workers keep their free syntax-tree pages for their next files
  // (grammar::TreePageKeeper) and hand them back when the walk ends.
  mi_option_set(mi_option_decommit_delay, grammar::kTreePageDelayMs);
  const unsigned pool_threads = hooks.threads ? hooks.threads : default_threads(SIZE_MAX);
  // Only for files analysed on this thread: workers would each keep as much
  // free heap of their own, which raised the peak of small trees.
  if (pool_threads == 1) {
    mallopt(M_MMAP_THRESHOLD, kFileHeapBytes);
    mallopt(M_TRIM_THRESHOLD, kFileHeapBytes);
  }
  Array records;
  // The records' calls, held apart unless a transform is to see them.
  const bool calls_apart = !hooks.pre_edge_transform;
  HeldCalls calls;
  std::vector<std::string> others;
  Array unindexed;
  size_t total = 0;
  unsigned threads = 1;
  {
    // The files are analysed while the walk still lists them.
    AnalysisPool pool(target.base, pool_threads, calls_apart);
    FileWalker walk(target.path, skip_dirs);
    while (std::optional<std::string> path = walk.next()) pool.list(std::move(*path));
    pool.listed_all();
    total = pool.size();
    threads = hooks.threads ? hooks.threads : default_threads(total);
    // Grown file by file, the tables' moves fell on the caller's last takes
    // (new pages faulted in while the workers hand theirs back).
    records.reserve(total);
    if (calls_apart) calls.reserve(total);
    for (size_t i = 0; i < total; ++i) {
      PendingOutcome pending = pool.take(i);
      Outcome& o = pending.outcome;
      if (pending.failure) {
        const ErrorDescriber& describe = hooks.describe ? hooks.describe : ErrorDescriber(native_error_detail);
        o.detail = cut_detail(describe(pending.failure));
      }
      if (o.status == Status::Ok) {
        records.emplace_back(std::move(*o.record));
        if (calls_apart) calls.push_back(std::move(o.calls));
      } else {
        std::string rel = relative_path(pool.path(i), target.base);
        others.push_back(rel);
        if (unindexed.size() < OTHER_FILES_MAX) {
          Object row;
          row.push("path", std::move(rel));
          row.push("reason", std::string(status_name(o.status)));
          if (!o.detail.empty()) row.push("error", std::move(o.detail));
          unindexed.emplace_back(std::move(row));
        }
      }
      if (hooks.on_progress) hooks.on_progress(i + 1, total);
    }
  }
  // The files were parsed on this thread when the pool ran them inline.
  grammar::release_tree_memory();
  // Free tree pages go back to the system after 2 ms from here on: what is
  // kept when the last tree goes stays to the end of the run otherwise. At
  // 0 ms the page faults cost more.
  mi_option_set(mi_option_decommit_delay, 2);
  // From here on big blocks are tables and map text made once and freed
  // once: keep them out of the heap, so that freeing one hands its pages
  // back. (Left to itself the C library raises this bound to the largest
  // block freed so far, and those pages stay with the process.) Not before
  // the files are analysed: their big per-file buffers come and go file
  // after file, and reuse of the heap's pages is what keeps that cheap.
  mallopt(M_MMAP_THRESHOLD, kBigBlockBytes);
  // The C library's own bound for that block size, so that a later walk
  // with workers does not inherit this one's.
  if (pool_threads == 1) mallopt(M_TRIM_THRESHOLD, 2 * kBigBlockBytes);

  resolve_imports(records, [threads](size_t n, const std::function<void(size_t)>& work) {
    for_each_file(n, threads, [&](size_t i, unsigned) { work(i); });
  });
  if (hooks.pre_edge_transform) hooks.pre_edge_transform(records);
  if (hooks.thin_by_edge || hooks.thin_by_caller) {
    if (calls_apart)
      for (std::optional<FileCalls>& c : calls) thin_call_rows(*c, hooks.thin_by_edge, hooks.thin_by_caller);
    else
      thin_value_calls(records, hooks.thin_by_edge, hooks.thin_by_caller);
  }
  // The walk for the skipped directories, a second one of the whole tree,
  // runs on a worker beside the passes.
  std::vector<std::string> skipped;
  BackgroundTasks beside(threads > 1);
  if (target.is_dir)
    beside.run([&] {
      skipped = find_skipped_dirs(target.path, skip_dirs ? *skip_dirs : files_tables().default_skip_dirs);
    });
  GlobalTables g = run_global_passes(records, std::move(calls), threads);
  beside.join();

  Object art;
  art.push("schema", MAP_SCHEMA);
  art.push("root", target.root_text);
  art.push("files", std::move(records));
  art.push("edges", std::move(g.edges));
  art.push("references", std::move(g.references));
  art.push("inheritance", std::move(g.inheritance));
  art.push("external_calls", std::move(g.external_calls));
  art.push("defs", std::move(g.defs));
  art.push("flow", std::move(g.flow));
  art.push("third_party", std::move(g.third_party));
  if (!others.empty()) {
    const size_t rows = others.size();
    art.push("other_files", other_files(others));
    art.push("unindexed", std::move(unindexed));
    if (rows > OTHER_FILES_MAX) art.push("unindexed_total", static_cast<int64_t>(rows));
  }
  if (!skipped.empty()) {
    Array list;
    for (std::string& s : skipped) list.emplace_back(std::move(s));
    art.push("skipped_dirs", std::move(list));
  }
  return art;
}

}  // namespace sorvo::cartograph2::driver
