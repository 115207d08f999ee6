// The host side of the whole-project passes: web records held by the host
// (a file mapping, a stat cache) read into Values, and results written back
// so that the host's objects keep their identity (an element's `effective`
// is the very mapping on its id card; a style site shares its rule's
// declarations). All functions need the GIL; they throw PythonError with the
// host error set, or the engine's own errors.
#pragma once

#include <Python.h>

#include <vector>

#include "common/pyconv.h"
#include "pagehook/anchors.h"
#include "pagehook/records.h"

namespace sorvo::pagehook {

// A host file mapping (path -> WebFileIR) and its native copy, in mapping order.
class HostFiles {
 public:
  // Adds one record; `value` is its native copy (taken from `record` when absent).
  void add(PyObject* key, PyObject* record, std::optional<Value> value = std::nullopt);
  static HostFiles from_mapping(PyObject* mapping);

  std::vector<WebFile>& files();  // valid until the next add()
  size_t size() const { return records_.size(); }

  // Rewrites every host element's `effective` from the native records.
  void write_effectives();
  // The host dict of cards; call after write_effectives() when cascades ran.
  PyObject* anchors_to_python(const std::vector<AnchorCard>& cards);

 private:
  std::vector<std::string> paths_;
  std::vector<py::Ref> records_;
  std::vector<Value> values_;
  std::vector<WebFile> files_;
};

PyObject* compute_cascades_py(PyObject* files);
PyObject* build_anchors_py(PyObject* files);
PyObject* analyze_directory_py(PyObject* root, PyObject* cache);

}  // namespace sorvo::pagehook
