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
#include "common/depth_guard.h"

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
// One scope's definitions, converted name by name as the walks ask (a module
// scope can hold thousands of names; a backward walk reads a few).
struct ScopeDefs {
  Ref src;  // the map's {name: [DefEntry]}
  const NameDefs* find(const std::string& name) const;  // null when the scope does not bind it
  const std::vector<NameDefs>& names() const;           // every name, in map order

 private:
  mutable std::unordered_map<std::string, std::unique_ptr<NameDefs>> one_;
  mutable std::unique_ptr<std::vector<NameDefs>> all_;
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

// Typed views of the index's tables, each converted on first use (a walk
// touches few scopes) and kept for the index's life.
struct FlowTables {
 public:
  explicit FlowTables(const CodeIndex& ix) : ix_(ix) {}
  const ScopeDefs* defs(const std::string& scope);  // null when the scope has none
  const ScopeDefs* module_defs(const std::string& path);
  const std::vector<FlowLineRec>* flow(const std::string& scope);
  const std::vector<ExtCallRec>* ext(const std::string& scope);
  const std::vector<SiteRec>& sites(Id caller, Id callee);
  const std::vector<ImportRec>* imports(const std::string& path);
  const std::vector<std::string>* params(Id node);  // null when absent or not a list
  const std::string& bare_tail(Id id);              // the tail of an index id, without tags
  Id file_symbol(const std::string& path, const std::string& bare);  // first node of the file with it
  const Str* skim(Id node);                         // the outline text, null when none

 private:
  const CodeIndex& ix_;
  std::unordered_map<std::string, std::unique_ptr<ScopeDefs>> defs_;
  std::unordered_map<std::string, std::unique_ptr<std::vector<FlowLineRec>>> flow_;
  std::unordered_map<std::string, std::unique_ptr<std::vector<ExtCallRec>>> ext_;
  std::unordered_map<uint64_t, std::vector<SiteRec>> sites_;
  std::unordered_map<std::string, std::unique_ptr<std::vector<ImportRec>>> imports_;
  std::unordered_map<Id, std::unique_ptr<std::vector<std::string>>> params_;
  std::unordered_map<Id, std::string> bare_;
  std::unordered_map<std::string, std::unordered_map<std::string, Id>> file_tails_;
  bool skims_made_ = false;
  std::unordered_map<Id, size_t> skim_at_;
};

FlowTables& flow_tables(const CodeIndex& ix);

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
  FlowTables& ft;
  std::vector<SeenKey> seen;  // the keys of the current path
  std::function<bool(Finding&&)> sink;  // false: stop the walk
  bool stopped = false;
  DepthGuard guard;  // a caller may pass any depth budget
  Walk(const CodeIndex& ix, std::function<bool(Finding&&)> sink);
  void emit(Finding f) {
    if (!stopped && !sink(std::move(f))) stopped = true;
  }
  bool has(const SeenKey& k) const;
};

inline Finding make_finding(const char* kind, std::string detail, const Via& via, const char* note = nullptr) {
  return Finding{kind, std::move(detail), note, via};
}
// A line in a step text; "?" for a record without one.
inline std::string line_text(bool has, long long line) { return has ? std::to_string(line) : "?"; }

// A walk step's own key on the path, for the steps below it.
struct SeenPush {
  Walk& w;
  SeenPush(Walk& w, SeenKey k) : w(w) { w.seen.push_back(std::move(k)); }
  ~SeenPush() { w.seen.pop_back(); }
};

// Backward origin walk.
void origins_of_expr(Walk& w, std::string_view expr, const Scope& scope, long long line, int depth, const Via& via);
void origins_of_name(Walk& w, std::string_view name, const Scope& scope, long long line, int depth, const Via& via);
void origins_of_field(Walk& w, const Scope& container, std::string_view field, int depth, const Via& via);
Id enclosing_container(const CodeIndex& ix, Id scope);

// Forward walk.
std::optional<std::string> receiver_at(const CodeIndex& ix, const std::string& caller, std::string_view callee, bool has_line,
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
