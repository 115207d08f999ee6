// The code index: one code map's id-keyed tables, built once, and the queries
// over them. Ids are interned; nodes come first, in node-table order. The
// map's own records stay host objects held by reference (results share them);
// everything a query decides on is a typed field here. Queries hold the GIL.
#pragma once
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "colloquy/index/pyrec.h"
#include "common/value.h"

namespace sorvo::colloquy::index {

using Id = int32_t;
inline constexpr Id kNoId = -1;

// {key: [value]} with keys in first-insertion order; a key exists once it
// has one value.
struct IdLists {
  std::vector<int32_t> slot;                 // by id: index into lists, -1 for none
  std::vector<std::vector<int32_t>> lists;   // in first-insertion order of their keys
  std::vector<Id> keys;
  void append(Id k, int32_t v) {
    if (static_cast<size_t>(k) >= slot.size()) slot.resize(static_cast<size_t>(k) + 1, -1);
    int32_t& s = slot[static_cast<size_t>(k)];
    if (s < 0) {
      s = static_cast<int32_t>(lists.size());
      lists.emplace_back();
      keys.push_back(k);
    }
    lists[static_cast<size_t>(s)].push_back(v);
  }
  void append_unique(Id k, int32_t v) {
    const auto& l = get(k);
    for (int32_t x : l)
      if (x == v) return;
    append(k, v);
  }
  const std::vector<int32_t>& get(Id k) const {
    static const std::vector<int32_t> none;
    if (k < 0 || static_cast<size_t>(k) >= slot.size() || slot[static_cast<size_t>(k)] < 0) return none;
    return lists[static_cast<size_t>(slot[static_cast<size_t>(k)])];
  }
  bool has(Id k) const { return !get(k).empty(); }
};

enum class Ui : uint8_t { Module, Function, Style, Class, Other };

struct Node {
  Ref obj;                     // the node record (shared with the enriched map)
  Ref id_obj, label_obj, path_obj, kind_obj;  // kind_obj null when absent
  std::string label, label_lower, path;
  bool has_label = false;
  Ui ui = Ui::Other;
  Id group = kNoId;
  bool has_start = false, has_end = false;
  long long start = 0, end = 0;
};

struct CandEdge {
  Id caller;
  std::vector<Id> candidates;
  Ref obj;    // the record in candidate_edges
  Ref sites;  // its sites list
  Ref callee_name;
};

struct RefRow {
  Id symbol, scope;
  Ref obj;
};

struct ExtCall {
  Ref obj;
  std::string name;
  bool unresolved = false;
  long long line = 0;  // 0 when missing, null or not a number
};

struct ScopeCalls {
  Ref scope_obj;
  std::string scope;
  std::vector<ExtCall> calls;
};

struct Binding {
  std::string bid;
  Ref scope_obj, name_obj, seq, record;
  std::string scope, name, name_lower;
};

struct FileRec {
  Ref rec;
  Ref path_obj;
  std::string path;
};

// Text to ids in first-insertion order, keys in first-insertion order.
struct TextIds {
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::vector<Id>> ids;
};

// {text: host object} in first-insertion order; setting a key again keeps its place.
struct OrderedRefs {
  std::vector<std::pair<std::string, Ref>> items;
  std::unordered_map<std::string, size_t> at;
  void set(const std::string& k, Ref v) {
    auto [it, fresh] = at.try_emplace(k, items.size());
    if (fresh) items.emplace_back(k, std::move(v));
    else items[it->second].second = std::move(v);
  }
  PyObject* get(const std::string& k) const {
    auto it = at.find(k);
    return it == at.end() ? nullptr : items[it->second].second.get();
  }
};

struct FlowTables;

// Texts in one buffer, for substring scans in text order: one pass of a fast
// search over the buffer instead of one search per text.
class TextScan {
 public:
  void add(std::string_view s) {  // entries are numbered in the order added
    starts_.push_back(blob_.size());
    blob_.append(s);
  }
  void seal() { starts_.push_back(blob_.size()); }
  size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  // f(entry) for each entry holding needle, in order, until f returns false.
  template <class F>
  void each(std::string_view needle, F&& f) const;

 private:
  std::string blob_;
  std::vector<size_t> starts_;
};

struct CodeIndex {
  // Host objects shared with the caller and the enriched map.
  Ref raw, enriched, nodes_obj, edges_obj, third_party, other_files, candidate_edges_obj, references_obj, defs_obj,
      flow_obj, external_calls_obj, unindexed, skipped_dirs, source_root, markup, markup_cache, observed_ids;

  // Interned ids.
  std::deque<std::string> id_text;
  std::unordered_map<std::string_view, Id> id_of;
  Id intern(std::string_view s);
  Id find_id(std::string_view s) const;
  const std::string& text(Id i) const { return id_text[static_cast<size_t>(i)]; }
  Ref id_str(Id i) const;  // the id as a host str (the node's own key for nodes)

  std::vector<Node> nodes;  // node i has id i
  bool is_node(Id i) const { return i >= 0 && static_cast<size_t>(i) < nodes.size(); }
  std::unordered_map<std::string, std::vector<Id>> nodes_by_label_lower;
  std::unordered_map<std::string, std::vector<Id>> nodes_by_path;
  TextScan label_scan;  // lower-cased labels by node (empty for a node without one)

  sorvo::Object skims;

  std::vector<FileRec> files;
  OrderedRefs imports_by_file;

  IdLists callers_of, callees_of;
  std::vector<std::pair<Id, Id>> edge_pairs;  // edge_sites keys in order
  std::unordered_map<uint64_t, Ref> edge_sites;
  PyObject* sites_of(Id caller, Id callee) const;  // borrowed, nullptr when none

  std::vector<CandEdge> cands;
  IdLists candidates_by_caller;  // values index cands
  IdLists candidate_callers_of;

  IdLists bases_of, subclasses_of;
  std::vector<RefRow> refs;
  IdLists referenced_by, references_out;  // values index refs
  IdLists children_of;

  IdLists overridden_by, dispatch_bases_of, dispatch_callers_of, dispatch_callees_of;
  std::vector<Id> dispatch_hubs;
  std::unordered_set<Id> hub_set;

  std::vector<ScopeCalls> ext;
  std::unordered_map<std::string, size_t> ext_by_scope;

  std::vector<std::pair<std::string, Ref>> module_defs;  // (path, name map)
  std::vector<Binding> bindings;
  std::unordered_map<std::string, size_t> binding_by_id;
  std::vector<std::string> binding_name_keys;
  std::unordered_map<std::string, std::vector<size_t>> binding_names;
  TextScan binding_name_scan;  // binding_name_keys in order

  OrderedRefs file_lines;  // the host's count or None
  std::unordered_map<std::string, long long> line_count;  // known counts only
  OrderedRefs file_language;
  std::vector<std::string> module_keys;
  std::unordered_map<std::string, Id> module_id_by_path;

  TextIds mention;

  // Normalised id forms, made on the first resolution that needs them.
  struct Forms {
    std::vector<std::string> norm, stripped;
    std::vector<size_t> qual;  // offset of the text after the first "::" in stripped
  };
  mutable std::unique_ptr<Forms> forms;
  const Forms& id_forms() const;

  // Host views of the derived tables, made on first access.
  mutable std::unordered_map<std::string, Ref> views;

  // Typed tables of the data-flow walks, made on the first walk; the project
  // file list once gathered (all_files_set: the cache attribute exists).
  mutable std::shared_ptr<FlowTables> flow_tables;
  mutable Ref all_files_cache;
  mutable bool all_files_set = false;
};

template <class F>
void TextScan::each(std::string_view needle, F&& f) const {
  if (needle.empty()) {
    for (size_t e = 0; e < size(); ++e)
      if (!f(e)) return;
    return;
  }
  size_t at = 0;
  while (at + needle.size() <= blob_.size()) {
    const void* hit = memmem(blob_.data() + at, blob_.size() - at, needle.data(), needle.size());
    if (!hit) return;
    size_t pos = static_cast<size_t>(static_cast<const char*>(hit) - blob_.data());
    size_t e = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
    if (pos + needle.size() <= starts_[e + 1]) {
      if (!f(e)) return;
      at = starts_[e + 1];
    } else {
      at = pos + 1;  // the hit runs into the next entry
    }
  }
}

// Construction (steps of the constructor in order); throws KeyError naming a
// missing required key and TypeError for a wrong shape.
std::unique_ptr<CodeIndex> build_code_index(PyObject* data, PyObject* source_root);

// The mention map of a list of file records over the index's nodes.
TextIds build_mention_index(const CodeIndex& ix, PyObject* files);
Ref mention_to_py(const CodeIndex& ix, const TextIds& t);

// Rows and resolution.
std::string span_text(const CodeIndex& ix, Id node);
Ref brief(const CodeIndex& ix, Id node);
std::vector<Id> resolve(const CodeIndex& ix, std::string_view x);
Id resolve_line_locator(const CodeIndex& ix, std::string_view x);
// null (no match), a brief, or an ambiguous record; `resolved` gets the id of a single match.
Ref resolve_one(const CodeIndex& ix, PyObject* name, Id* resolved);
Ref no_match(PyObject* name);
Ref ambiguous(const CodeIndex& ix, const std::vector<Id>& ids);  // briefs of the first 20
// The text of a host name; false for a non-text.
bool name_text(PyObject* name, std::string& out);
std::string_view tail_of(std::string_view id);
bool ends_with(std::string_view s, std::string_view suffix);
std::string dots_to_colons(std::string_view s);  // every "." as "::"

// Queries.
Ref search_symbols(const CodeIndex& ix, PyObject* query);
Ref search_one(const CodeIndex& ix, std::string_view q);
Ref binding_brief(const CodeIndex& ix, size_t b);
Ref binding_card(const CodeIndex& ix, size_t b);
// referenced_by (first 8 holders) and referenced_by_more on a card.
void add_holders(const CodeIndex& ix, PyObject* card, std::string_view id);
std::vector<size_t> resolve_binding(const CodeIndex& ix, std::string_view text);
Ref get_definition(const CodeIndex& ix, PyObject* name);
Ref profile(const CodeIndex& ix, PyObject* name);
// The parameter feeds of a symbol for its profile (the backward data flow's
// "feeds", or null); set by the data-flow subsystem, unset means none.
using ProfileFeeds = Ref (*)(const CodeIndex& ix, Id node);
extern ProfileFeeds profile_feeds;
Ref get_callers(const CodeIndex& ix, PyObject* name);
Ref call_tree(const CodeIndex& ix, PyObject* name, PyObject* direction, bool include_candidates);
std::vector<std::string> method_names(const CodeIndex& ix, Id cls);  // sorted, distinct
Ref get_hierarchy(const CodeIndex& ix, PyObject* name);
std::vector<std::string> scope_ids_for(const CodeIndex& ix, std::string_view sid);
Ref list_external_calls(const CodeIndex& ix, PyObject* name);
std::string linkify(const CodeIndex& ix, std::string_view html);
void apply_observed(CodeIndex& ix, PyObject* merged);

// Host views of the tables (attributes).
Ref table_view(const CodeIndex& ix, std::string_view name);

inline constexpr long kExternalCallsMax = 200;

}  // namespace sorvo::colloquy::index
