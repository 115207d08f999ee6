// editor: root confinement, target resolution and deletion.
#include <optional>
#include <string>
#include <vector>

#include "common/nb_support.h"
#include "editor/create_delete.h"
#include "editor/host_path.h"
#include "editor/host_args.h"
#include "editor/py_args.h"
#include "editor/resolve_target.h"

namespace nb = nanobind;
namespace ed = sorvo::editor;
namespace pa = sorvo::editor::pyargs;

namespace {

using sorvo::py::Ref;

using ed::host::own;
using ed::host::refusal;

// The host's quoted form is not wanted here: the name stands in plain quotes.
std::string quoted_name(nb::handle s) { return "'" + sorvo::py::str_utf8(s.ptr()) + "'"; }

// A root or path that path_arg turns down gives False and its error text is dropped, so the caller
// can't tell a bad argument from a path outside the root.
nb::object within_root(nb::handle root, nb::handle path) {
  std::string error;
  std::optional<std::string> r = pa::path_arg(root.ptr(), "root", error);
  std::optional<std::string> p = r ? pa::path_arg(path.ptr(), "path", error) : std::nullopt;
  if (!p) return nb::bool_(false);
  // Only the converted strings are used here, since Python objects must not be touched while the
  // GIL is released.
  bool inside = sorvo::py::without_gil([&] { return ed::within_root(*r, *p); });
  return nb::bool_(inside);
}

// The answer takes one of several shapes: the resolved path as a string, a refusal, a refusal with
// candidates added, or None when the resolution is none of the kinds handled in the switch.
nb::object resolve_target(nb::handle root, nb::handle path_str, nb::handle known_paths) {
  std::string error;
  std::optional<std::string> r = pa::path_arg(root.ptr(), "root", error);
  if (!r) return refusal(error);
  if (!PyUnicode_Check(path_str.ptr())) return refusal("path_str must be a string");
  std::optional<std::string> p = pa::path_arg(path_str.ptr(), "path_str", error);
  if (!p) return refusal(error);
  // These two run in step: known[i] is the native form of originals[i]. The resolver reports hits
  // as indexes into known, and those same indexes pick the caller's own strings for the
  // candidates, so an item must be added to both or to neither.
  std::vector<nb::handle> originals;
  std::vector<std::string> known;
  Ref seq(PySequence_Fast(known_paths.ptr(), "known_paths must be a list of strings"));
  if (!seq) {
    // The pending TypeError has to be cleared, because returning a normal result with an exception
    // still set makes Python raise SystemError.
    PyErr_Clear();
    return refusal("known_paths must be a list of strings");
  }
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
    if (!PyUnicode_Check(item)) return refusal("known_paths must be a list of strings");
    originals.emplace_back(item);
    known.push_back(sorvo::py::fs_bytes(item));
  }
  ed::Resolution res = sorvo::py::without_gil([&] { return ed::resolve_target(*r, *p, known); });
  switch (res.kind) {
    case ed::Resolution::Kind::Path:
      return own(pa::fs_str(res.path));
    case ed::Resolution::Kind::Outside:
      return refusal(quoted_name(path_str) + " is outside the project root -- edits are confined to it");
    case ed::Resolution::Kind::Ambiguous: {
      nb::dict d = nb::borrow<nb::dict>(
          refusal(quoted_name(path_str) + " matches " + std::to_string(res.hits.size()) + " files -- be more specific"));
      nb::list candidates;
      // The message counts every hit but the list stops at eight: 12 matches read "matches 12
      // files" and come with 8 candidates.
      for (size_t i = 0; i < res.hits.size() && i < 8; ++i) candidates.append(originals[res.hits[i]]);
      d["candidates"] = candidates;
      return d;
    }
  }
  return nb::none();
}

// Failures come back as refusals in a fixed order: bad arguments, then a refusal by the deleter,
// then an error during deletion. In the last case a written reason wins over the text of the error
// code. On success "deleted" echoes the caller's own object, not the converted path.
nb::object delete_file(nb::handle root, nb::handle abs_path) {
  std::string error;
  std::optional<std::string> r = pa::path_arg(root.ptr(), "root", error);
  std::optional<std::string> p = r ? pa::path_arg(abs_path.ptr(), "abs_path", error) : std::nullopt;
  if (!p) return refusal(error);
  ed::DeleteOutcome out = sorvo::py::without_gil([&] { return ed::delete_file(*r, *p); });
  if (!out.refusal.empty()) return refusal(out.refusal);
  if (out.failure || !out.reason.empty()) {
    std::string reason = out.reason.empty() ? pa::os_error_text(out.failure) : out.reason;
    return refusal("could not delete " + *p + ": " + reason);
  }
  nb::dict d;
  d["deleted"] = abs_path;
  d["was"] = out.directory ? "directory" : "file";
  return d;
}

void bind_confine(nb::module_& m) {
  // With .none(), a None argument reaches the functions and meets their own checks, instead of
  // being rejected by nanobind with a TypeError.
  m.def("_within_root", &within_root, nb::arg("root").none(), nb::arg("path").none());
  m.def("resolve_target", &resolve_target, nb::arg("root").none(), nb::arg("path_str").none(),
        nb::arg("known_paths").none());
  m.def("delete_file", &delete_file, nb::arg("root").none(), nb::arg("abs_path").none());
}

}  // namespace

SORVO_BINDER("editor", 300, bind_confine);
