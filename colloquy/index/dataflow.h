// Data flow over the code index: typed copies of the tables the walks read,
// the backward origin walk, the forward sink walk and the queries on them.
// Walks keep path-local seen keys on a stack and share via prefixes, so a
// finding costs one list node; they stream findings to a sink that may stop
// them once a caller has all it will report.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colloquy/index/code_index.h"

namespace sorvo::colloquy::index {

inline constexpr long long kLineAfterAll = 1000000000;
inline constexpr int kWalkDepth = 6;

struct DefEntry {
  bool has_line = false, has_scope = false;
  long long line = 0;
  std::string rhs, kind, scope, blanked;  // blanked: rhs with innermost (...) groups emptied
  PyObject* obj = nullptr;                // the map's record (kept alive by the map)
};
struct NameDefs {
  std::string name;
  std::vector<DefEntry> entries;
};
struct ScopeDefs {
  std::vector<NameDefs> names;
  std::unordered_map<std::string, size_t> at;
  const NameDefs* find(const std::string& name) const {
    auto it = at.find(name);
    return it == at.end() ? nullptr : &names[it->second];
  }
};
struct FlowLineRec {
  bool has_line = false;
  long long line = 0;
  std::string text;
};
struct ExtCallRec {
  bool has_line = false;
  long long line = 0;
  std::string name, args;
};
struct SiteRec {
  bool has_line = false;
  long long line = 0;
  std::string args;
};
struct ImportRec {
  std::string source;
  bool resolved = false;
  std::string first;
};

struct FlowTables {
  // Ids of the index, extended by scope texts the index never interned.
  std::deque<std::string> extra;
  std::unordered_map<std::string_view, Id> extra_id;
  Id find(const CodeIndex& ix, std::string_view s) const;

  std::unordered_map<Id, ScopeDefs> defs;
  std::unordered_map<std::string, ScopeDefs> module_defs;  // by file path
  std::unordered_map<Id, std::vector<FlowLineRec>> flow;
  std::unordered_map<Id, std::vector<ExtCallRec>> ext;
  std::unordered_map<uint64_t, std::vector<SiteRec>> sites;
  std::unordered_map<std::string, std::vector<ImportRec>> imports;
  std::vector<std::optional<std::vector<std::string>>> params;  // per node, as recorded
  std::vector<std::string> bare_tail;                            // per index id: tail without tags
  // file path -> tag-free tail -> first node of that file with it
  std::unordered_map<std::string, std::unordered_map<std::string, Id>> file_tails;
  std::unordered_map<Id, size_t> skim_at;  // position in ix.skims

  const ScopeDefs* defs_of(Id scope) const;
  const std::vector<SiteRec>& sites_of(Id caller, Id callee) const;
};

const FlowTables& flow_tables(const CodeIndex& ix);

// Expression shapes and text tests.
const char* classify_expr(std::string_view expr);
// Index of the reaching entry in seq, -1 for an empty list.
// An entry without a line reads as line 0.
long nearest_def(const std::vector<DefEntry>& seq, long long line);
bool holds_word(std::string_view text, std::string_view name);  // \bname\b somewhere
std::string blank_groups(std::string_view text);                // \([^()]*\) -> ()
std::string param_name(std::string_view p);                      // cut at "=", trimmed, no leading "*"
std::string_view module_path_of(std::string_view scope);         // up to the first "::"
bool noise_word(std::string_view w);
extern const char* const kPyNoise[47];

// Findings.
struct ViaNode;
using Via = std::shared_ptr<const ViaNode>;
struct ViaNode {
  Via prev;
  std::string text;
  size_t size;
};
Via via_push(const Via& v, std::string text);
std::vector<const std::string*> via_items(const Via& v);

struct Finding {
  const char* kind;
  std::string detail;
  const char* note = nullptr;  // walls and the forward leaf only
  Via via;
  bool operator==(const Finding& o) const;
};
Ref finding_to_py(const Finding& f);
Ref findings_to_py(const std::vector<Finding>& fs);
// Keeps the first `cap` distinct findings; full() once it holds that many.
struct DistinctFindings {
  size_t cap;
  std::vector<Finding> items;
  bool add(Finding f);  // false when a duplicate
  bool full() const { return items.size() >= cap; }
};

struct Scope {
  bool null = true;
  std::string text;
  Id id = kNoId;
};
Scope make_scope(const CodeIndex& ix, std::string_view text);
Scope null_scope();

struct SeenKey {
  bool field;
  bool scope_null;
  std::string scope, name;
  bool operator==(const SeenKey& o) const {
    return field == o.field && scope_null == o.scope_null && scope == o.scope && name == o.name;
  }
};

struct Walk {
  const CodeIndex& ix;
  const FlowTables& ft;
  std::vector<SeenKey> seen;  // the keys of the current path
  std::function<bool(Finding&&)> sink;  // false: stop the walk
  bool stopped = false;
  Walk(const CodeIndex& ix, std::function<bool(Finding&&)> sink);
  void emit(Finding f) {
    if (!stopped && !sink(std::move(f))) stopped = true;
  }
  bool has(const SeenKey& k) const;
};

// Backward origin walk.
void origins_of_expr(Walk& w, std::string_view expr, const Scope& scope, long long line, int depth, const Via& via);
void origins_of_name(Walk& w, std::string_view name, const Scope& scope, long long line, int depth, const Via& via);
void origins_of_field(Walk& w, const Scope& container, std::string_view field, int depth, const Via& via);
Id enclosing_container(const CodeIndex& ix, Id scope);

// Forward walk.
std::optional<std::string> receiver_at(const CodeIndex& ix, Id caller, std::string_view callee, bool has_line,
                                       long long line);
void sinks_of_name(Walk& w, std::string_view name, const Scope& scope, long long line, int depth, const Via& via);

// Queries (host records).
Ref backflow(const CodeIndex& ix, PyObject* name);
Ref forwardflow(const CodeIndex& ix, PyObject* name);
Ref trace_path(const CodeIndex& ix, PyObject* from, PyObject* to);
Ref skim_source(const CodeIndex& ix, PyObject* name, PyObject* offset);
Ref read_source(const CodeIndex& ix, PyObject* name, PyObject* start, PyObject* end, PyObject* max_chars);
Ref read_raw_file(const CodeIndex& ix, PyObject* name, PyObject* start, PyObject* end);  // null when refused
Ref all_repo_files(const CodeIndex& ix);  // the cached list itself

}  // namespace sorvo::colloquy::index
