#include "cartograph2/driver/global_passes.h"

#include "cartograph2/resolution/call_edges.h"
#include "cartograph2/resolution/external_calls.h"
#include "cartograph2/resolution/inheritance_edges.h"
#include "cartograph2/resolution/other_files.h"
#include "cartograph2/resolution/references.h"
#include "cartograph2/resolution/scope_tables.h"
#include "cartograph2/resolution/third_party.h"
#include "cartograph2/driver/driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
namespace sorvo::cartograph2::driver {

namespace res = resolution;

static_assert(OTHER_FILES_MAX == res::OTHER_FILES_MAX);

GlobalTables run_global_passes(Array& records) {
  GlobalTables g;
  auto T = [t = std::chrono::steady_clock::now()](const char* n) mutable {
    auto now = std::chrono::steady_clock::now();
    if (getenv("SORVO_PT")) fprintf(stderr, "PT %-24s %.3f\n", n, std::chrono::duration<double>(now - t).count());
    t = now;
  };
  g.edges = res::resolve_call_edges(records);           // marks every call resolved or ambiguous
  T("call_edges");
  g.references = res::resolve_references(records);     // removes `mentions`
  T("references");
  g.inheritance = res::build_inheritance_edges(records);
  T("inheritance");
  g.external_calls = res::build_external_calls(records).first;  // reads the marks, removes `calls`
  T("external_calls");
  auto [defs, flow] = res::build_scope_tables(records);          // removes the scope scaffolding
  T("scope_tables");
  g.defs = std::move(defs);
  g.flow = std::move(flow);
  g.third_party = res::build_third_party(records, g.external_calls);
  T("third_party");
  return g;
}

Array other_files(const std::vector<std::string>& paths) {
  Array out;
  for (std::string& p : res::other_files_list(paths)) out.emplace_back(std::move(p));
  return out;
}

}  // namespace sorvo::cartograph2::driver
