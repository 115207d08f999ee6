// The flat view of a declaration tree, the three span lookups that attribute
// an offset to its enclosing declaration, the receiver scopes and the written
// (stripped) copy of the tree.
//
// A node contains an offset when start_byte <= offset < end_byte. A lookup
// chooses, among the nodes that pass its kind test and contain the offset,
// the one of least width, the first in flat-view order among equals. Nodes
// without integer byte keys contain nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cartograph2/declarations/structure_node.h"

namespace sorvo::cartograph2 {

// The tree's nodes themselves, in pre-order. Pointers stay valid while the
// tree is not changed.
using FlatView = std::vector<sorvo::Value*>;
FlatView flatten_for_call_attribution(StructureTree& tree);

// Plain scans over a flat view.
std::optional<std::string_view> enclosing_function(const FlatView& flat, int64_t byte_offset);
std::optional<std::string_view> enclosing_type(const FlatView& flat, int64_t byte_offset);
sorvo::Value* enclosing_scope(const FlatView& flat, int64_t byte_offset);

// The same three lookups, indexed: built once per flat view in O(n log n),
// each query O(log n), results identical to the scans (ties included).
class SpanIndex {
 public:
  explicit SpanIndex(const FlatView& flat);
  std::optional<std::string_view> enclosing_function(int64_t byte_offset) const;
  std::optional<std::string_view> enclosing_type(int64_t byte_offset) const;
  sorvo::Value* enclosing_scope(int64_t byte_offset) const;

  // Position in the flat view of the chosen node, -1 when none; kind 0: any
  // node, 1: callables, 2: non-callables.
  long lookup(int kind, int64_t byte_offset) const;

 private:
  struct Segments {
    std::vector<int64_t> bounds;  // segment k is [bounds[k], bounds[k+1])
    std::vector<long> best;       // flat position chosen on segment k, or -1
    // The segment of the last answer: a file's sites are asked for in order,
    // so most fall in it or the next. A SpanIndex serves one thread.
    mutable size_t last = 0;
    long find(int64_t offset) const;
  };
  struct Iv {
    int64_t start, end;
    long pos;     // in the flat view
    size_t slot;  // in the list of spans
    bool callable;
  };
  FlatView flat_;
  std::vector<int64_t> width_;  // by flat position; 0 for nodes without a span
  Segments callables_, containers_;
  static std::vector<Iv> spans(const FlatView& flat);
  static Segments build(const std::vector<Iv>& all, int kind);
};

// Method qualified_name -> [receiver variable, owner qualified_name] for the
// methods that carry _recv under a parent; ordered like a dict (a later
// value replaces an earlier one in place).
sorvo::Object _collect_recv_scopes(const StructureTree& tree, std::string_view parent_qual = {});

// New records without start_byte, end_byte, _recv, _static and _impl, every
// other key in the node's order and children last, at every depth.
StructureTree strip_internal_fields(const StructureTree& tree);
// The same, taking the kept values out of `tree` instead of copying them.
StructureTree strip_internal_fields(StructureTree&& tree);

}  // namespace sorvo::cartograph2
