#include "cartograph2/driver/global_passes.h"

#include "cartograph2/resolution/call_edges.h"
#include "cartograph2/resolution/call_tables.h"
#include "cartograph2/resolution/external_calls.h"
#include "cartograph2/resolution/inheritance_edges.h"
#include "cartograph2/resolution/other_files.h"
#include "cartograph2/resolution/references.h"
#include "cartograph2/resolution/scope_tables.h"
#include "cartograph2/resolution/third_party.h"
#include "cartograph2/driver/driver.h"

namespace sorvo::cartograph2::driver {

namespace res = resolution;

static_assert(OTHER_FILES_MAX == res::OTHER_FILES_MAX);

GlobalTables run_global_passes(Array& records) {
  GlobalTables g;
  {
    // One tables bundle serves the first three passes: it reads neither the
    // call marks nor `mentions`, the only things they change.
    const res::ResolutionTables tables = res::_call_tables(records);
    g.edges = res::resolve_call_edges(records, tables);        // marks every call resolved or ambiguous
    g.references = res::resolve_references(records, tables);  // removes `mentions`
    g.inheritance = res::inheritance_rows(tables.class_bases, tables.merged_links);
  }
  g.external_calls = res::build_external_calls(records).first;  // reads the marks, removes `calls`
  auto [defs, flow] = res::build_scope_tables(records);          // removes the scope scaffolding
  g.defs = std::move(defs);
  g.flow = std::move(flow);
  g.third_party = res::build_third_party(records, g.external_calls);
  return g;
}

Array other_files(const std::vector<std::string>& paths) {
  Array out;
  for (std::string& p : res::other_files_list(paths)) out.emplace_back(std::move(p));
  return out;
}

}  // namespace sorvo::cartograph2::driver
