// The merge of every file's fragment into the map's tables, kept by the
// update cache and never handed out: each update's map takes fresh copies.
// An update that only gave new values to keys one file alone contributes
// patches the tables in place; one whose files changed only keys no other
// file holds relinks them (each table's entries are, in walk order, the runs
// of keys each file brought first); any other update merges them again.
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

  // Whether the last refresh() patched the tables rather than merging again.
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
  void patch(PyObject* fragment);
  void relink(const std::vector<PyObject*>& objs, PyObject* frag, const std::vector<std::pair<size_t, py::Ref>>& replaced);

  // The merged tables themselves.
  struct Tables {
    py::Ref pairs;       // (caller, callee) -> its edges row
    py::Ref triples;     // (scope, symbol, kind) -> its references row
    py::Ref references;  // the rows, sorted
    py::Ref external, defs, flow;
    py::Ref owners[kTables];  // key -> number of fragments holding it
    // Per file, the number of keys it brought first to pairs, external, defs
    // and flow (the refs entry is unused: references are sorted).
    std::vector<uint32_t> runs[kTables];
  };
  // Takes `next` as the tables (the edges rows listed from its pairs).
  void commit(Tables next);

  std::vector<std::string> keys_;    // the walk the tables were merged for
  std::vector<py::Ref> built_from_;  // the fragment merged for each key
  Tables t_;
  py::Ref edges_;                    // the edges rows in merged order; null while the tables are invalid
  bool patched_ = false;
};

}  // namespace sorvo::cartograph2::pyincremental
