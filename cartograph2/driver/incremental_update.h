// The native body of one incremental update of the code map: the affected
// set, the whole-project tables (kept from the previous update when no file's
// share of them changed, patched file by file when a few files' shares did,
// else rebuilt from every pristine record), and the
// per-file passes run again only for the affected files. The host layer
// converts the state in and the changes out, and merges the fragments.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/driver/affected_set.h"
#include "cartograph2/resolution/call_tables.h"
#include "cartograph2/resolution/call_edges.h"
#include "cartograph2/resolution/instance_types.h"
#include "cartograph2/resolution/references.h"
#include "cartograph2/resolution/scope_tables.h"
#include "common/value.h"

namespace sorvo::cartograph2::incremental {

// One file's resolved output.
struct FileFragment {
  res::EdgeFragment edges;
  res::ReferenceFragment refs;
  Object external;
  Object defs;
  Object flow;
};

// The whole-project tables of one walk. The symbol, import and owner parts
// are kept across updates and rebuilt only when some file's share of them
// changed; the ancestry and instance parts are set by every update.
struct ProjectTables {
  res::ResolutionTables T;
  res::ScopeOwnerTables owners;
  res::ModuleDefNames module_def_names;
  std::vector<std::string> ordered;  // the walk they were built from
  res::NameSet cpp_owner_names;      // class names the C++ out-of-line tying looked up
  uint64_t class_ids_generation = 0;  // the ancestry merge T.class_ids copies, 0 for none
};

// The state as the native body reads and writes it.
struct NativeState {
  CouplingState coupling;
  KeyMap<res::InstanceTypeTable> instance_frag;
  KeySet frag_keys;  // keys holding a fragment
  KeySet post_keys;  // keys holding a post record
  std::unique_ptr<ProjectTables> tables;
};

// Whether two lean records give every whole-project table the same entries:
// equal but for the line numbers of structure nodes and of module-level
// definitions, which no such table reads.
bool same_table_inputs(const Value& a, const Value& b);

// The keys a lean record keeps: what the whole-project tables read of a file
// that is not resolved again.
inline constexpr std::array<std::string_view, 7> kLeanKeys = {
    "path", "language", "imports", "structure", "_static_fns", "_impl_types", "_scope_defs"};
bool is_lean_key(std::string_view key);

struct UpdateInput {
  std::vector<std::string> ordered;  // cache keys, walk order
  // records[i]: ordered[i]'s pristine record, whole when full[i], else lean
  // (the lean keys, _scope_defs cut to its "<module>" entry). Changed keys
  // must be whole.
  Array records;
  std::vector<char> full;
  // fresh[i]: records[i] was converted anew for this update (changed, or
  // replaced by the host since the previous one); previous[i] is then the
  // lean form the kept tables were built from, or nullptr.
  std::vector<char> fresh;
  std::vector<const Value*> previous;
  KeyMap<Value> outside;  // whole records of changed keys not in `ordered`
  std::vector<std::string> changed;  // caller's order
  std::vector<std::string> deleted;
};

class Update {
 public:
  Update(UpdateInput& in, NativeState& st);

  // Import coupling, coupling refresh, raw ancestry, the whole-project
  // tables, the affected set and the incremental ancestry. Safe without the
  // GIL.
  void plan();
  // Walk positions whose whole record resolve() needs: the affected files and
  // those without instance types yet. The caller makes them whole first.
  std::vector<size_t> needs_whole() const;
  // Instance types, the tables bundle and the per-file passes of the
  // affected files. Safe without the GIL.
  void resolve();
  // How plan() came by the whole-project tables.
  enum class Tables { built, kept, patched };
  Tables tables_source() const { return tables_source_; }

  // Results.
  std::vector<size_t> import_visited;        // walk positions re-resolved, in order
  std::vector<size_t> instance_refreshed;    // walk positions whose instance types were recomputed
  std::vector<size_t> affected_positions;    // walk order
  std::vector<FileFragment> fragments;       // parallel to affected_positions
  Array posts;                               // parallel to affected_positions
  Array inheritance;                         // the InheritanceEdge rows
  AffectedSet& affected_set() { return aff_; }

 private:
  UpdateInput& in_;
  NativeState& st_;
  std::vector<Value*> record_ptrs_;
  KeyMap<Value*> by_key_;
  AffectedSet aff_;
  KeyMap<size_t> position_;
  Tables tables_source_ = Tables::built;
  res::InstanceTypeTable spent_instance_of_;
  std::unique_ptr<ProjectTables> spent_tables_;

  // Walk positions of the fresh records whose share of the tables changed,
  // when the previous update's tables are there to be kept or patched.
  std::optional<std::vector<size_t>> changed_table_inputs() const;
  bool patch_tables(const std::vector<size_t>& changed);
  void build_tables();
};

// The whole-project tables of `records` (the walk `ordered`), from scratch.
std::unique_ptr<ProjectTables> build_project_tables(const Array& records, const std::vector<std::string>& ordered);

// How the latest update in this process came by its tables (for tests).
Update::Tables last_tables_source();

}  // namespace sorvo::cartograph2::incremental
