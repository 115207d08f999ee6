// The merge of every file's fragment into the map's tables, kept by the
// update cache and never handed out: each update's map takes fresh copies.
// Each table is kept as its runs: in walk order, per file, the entries whose
// keys that file brought first. An update that only gave new values to keys
// one file alone contributes patches those values; one whose files changed
// only keys no other file holds replaces their runs; any other update merges
// every fragment again.
#pragma once
#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "common/pyconv.h"

namespace sorvo::cartograph2::pyincremental {

class MergedTables {
 public:
  static constexpr int kTables = 5;  // the fragment's edges, refs, external, defs, flow

  // Brings the tables in line with the state's fragments. `texts` and
  // `objs`: the cache keys in walk order; `frag`: the state's fragment map,
  // already holding this update's fragments; `replaced`: the walk positions
  // whose fragment this update replaced, each with the one held before
  // (nullptr when there was none).
  void refresh(const std::vector<std::string>& texts, const std::vector<PyObject*>& objs, PyObject* frag,
               const std::vector<std::pair<size_t, py::Ref>>& replaced);

  // Fresh copies, sharing nothing mutable with the tables.
  py::Ref edges() const;
  py::Ref references() const;
  py::Ref external_calls() const;
  py::Ref defs() const;
  py::Ref flow() const;

  // Whether the last refresh() patched the tables or replaced runs rather
  // than merging again.
  bool patched() const { return patched_; }

 private:
  void merge_all(const std::vector<PyObject*>& objs, PyObject* frag);
  // Whether the tables were merged for this walk and every fragment but the
  // replaced ones is the one merged.
  bool current(const std::vector<std::string>& texts, const std::vector<PyObject*>& objs, PyObject* frag,
               const std::vector<std::pair<size_t, py::Ref>>& replaced) const;
  bool patchable(const std::vector<PyObject*>& objs, PyObject* frag,
                 const std::vector<std::pair<size_t, py::Ref>>& replaced) const;
  bool relinkable(const std::vector<PyObject*>& objs, PyObject* frag,
                  const std::vector<std::pair<size_t, py::Ref>>& replaced) const;
  void patch(size_t i, PyObject* fragment);
  void relink(const std::vector<PyObject*>& objs, PyObject* frag, const std::vector<std::pair<size_t, py::Ref>>& replaced);

  struct Item {
    py::Ref key, value;
  };
  using Run = std::vector<Item>;
  // A dict of the runs' items in order, each value a fresh copy.
  static py::Ref dict_of(const std::vector<Run>& runs);

  // The merged tables themselves.
  struct Tables {
    // Per file, the entries it brought first: (caller, callee) -> its edges
    // row, and the external, defs and flow entries (the refs entry is
    // unused: references are sorted).
    std::vector<Run> runs[kTables];
    py::Ref triples;     // (scope, symbol, kind) -> its references row
    py::Ref references;  // the rows, sorted
    py::Ref ref_keys;    // their keys, in the same order
    py::Ref owners[kTables];  // key -> number of fragments holding it
  };

  std::vector<std::string> keys_;    // the walk the tables were merged for
  std::vector<py::Ref> built_from_;  // the fragment merged for each key
  Tables t_;
  bool valid_ = false;               // false until merged, and after a failed refresh
  bool patched_ = false;
};

}  // namespace sorvo::cartograph2::pyincremental
