// editor: edit snapshots, rollback and the rollback ledger.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/nb_support.h"
#include "editor/clock.h"
#include "editor/edit_text.h"
#include "editor/host_path.h"
#include "editor/ledger.h"
#include "editor/host_args.h"
#include "editor/py_args.h"

namespace nb = nanobind;
namespace ed = sorvo::editor;
namespace pa = sorvo::editor::pyargs;

namespace {

using sorvo::py::Ref;

using ed::host::own;
using ed::host::refusal;

// An integer argument (bool is not one); nullopt otherwise. Values beyond 64
// bits are clamped.
std::optional<long long> int_arg(nb::handle o) {
  // Python's bool is a subclass of int, so PyLong_Check alone would let True through as 1.
  if (!PyLong_Check(o.ptr()) || PyBool_Check(o.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  // Clamping lets the callers' range checks do the refusing: in rollback_steps 2**70 becomes
  // LLONG_MAX and is more than the stack holds, while -2**70 becomes LLONG_MIN and is below 1.
  if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  // -1 is also a legal value, so it means failure only when Python has an error pending.
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  return v;
}

// Builds the dict that snapshot_undo later reads back. text_before stays None when abs_path is
// None or the stat fails, while a file that was read gets its text, even an empty one.
// rollback_steps depends on that difference: with a path set, None means delete the file and text
// means write it back.
nb::object take_snapshot(nb::handle raw_data, nb::handle abs_path) {
  nb::object text = nb::none(), newline = nb::none();
  if (!abs_path.is_none()) {
    std::string error;
    std::optional<std::string> p = pa::path_arg(abs_path.ptr(), "abs_path", error);
    if (!p) return refusal(error);
    struct stat st;
    bool exists = ::stat(p->c_str(), &st) == 0;
    if (exists) {
      ed::TextRead r = sorvo::py::without_gil([&] { return ed::read_text(*p); });
      if (r.err) pa::raise_os_error({r.err, *p});
      if (r.bad_utf8) pa::raise_decode_error(r.raw);
      text = own(sorvo::py::to_python_str(r.text));
      newline = nb::str(r.crlf ? "\r\n" : "\n");
    }
  }
  nb::dict snap;
  snap["ts"] = nb::float_(ed::epoch_seconds());
  // The caller's own path object is stored, not the converted bytes, and rollback_steps hands the
  // same object back in its restored list.
  snap["path"] = abs_path;
  snap["text_before"] = text;
  snap["raw"] = raw_data;
  snap["newline"] = newline;
  return snap;
}

// What one snapshot asks to undo, checked before anything is popped.
struct Undo {
  nb::object path;       // None for a snapshot that names no file
  std::string bytes;
  std::optional<std::string> text;
  bool crlf = false;
};

// Returns nullopt when the snapshot can be undone and the refusal text otherwise. It only fills u
// and touches neither the list nor the disk, so rollback_steps can check a whole run of snapshots
// and still back out.
std::optional<std::string> snapshot_undo(nb::handle snap, Undo& u) {
  const char* bad = "snapshots must hold edit snapshots";
  if (!PyDict_Check(snap.ptr())) return bad;
  // PyDict_GetItemString gives a borrowed reference, or null for an absent key. The three required
  // keys must therefore be present, but path and text_before may hold None.
  PyObject* path = PyDict_GetItemString(snap.ptr(), "path");
  PyObject* text = PyDict_GetItemString(snap.ptr(), "text_before");
  if (!path || !text || !PyDict_GetItemString(snap.ptr(), "raw")) return bad;
  // Set before the early return below, because the caller tests u.path.is_none() for snapshots
  // without a file too.
  u.path = nb::borrow(path);
  if (path == Py_None) return std::nullopt;
  std::string error;
  std::optional<std::string> p = pa::path_arg(path, "path", error);
  if (!p) return error;
  u.bytes = *p;
  if (text != Py_None) {
    u.text = pa::text_arg(text);
    if (!u.text) return bad;
    PyObject* nl = PyDict_GetItemString(snap.ptr(), "newline");
    // Only the exact string "\r\n" selects CRLF; a missing, None or other newline value is written
    // back with crlf false.
    u.crlf = nl && PyUnicode_Check(nl) && PyUnicode_CompareWithASCIIString(nl, "\r\n") == 0;
  }
  return std::nullopt;
}

// Works in two passes over the newest steps. The first checks each snapshot and collects an Undo
// for it, and a refusal there leaves the list and the files as they were. The second pops and
// restores one snapshot at a time, newest first, so when a file occurs in several snapshots the
// oldest text is written last and stays.
nb::object rollback_steps(nb::handle snapshots, nb::handle steps_arg, nb::handle root) {
  if (!PyList_Check(snapshots.ptr())) return refusal("snapshots must be a list");
  std::optional<long long> steps = int_arg(steps_arg);
  if (!steps) return refusal("steps must be an integer");
  if (*steps < 1) return refusal("steps must be >= 1");
  Py_ssize_t size = PyList_GET_SIZE(snapshots.ptr());
  if (*steps > size) return refusal("only " + std::to_string(size) + " step(s) on the snapshot stack");
  std::optional<std::string> root_bytes;
  if (!root.is_none()) {
    std::string error;
    root_bytes = pa::path_arg(root.ptr(), "root", error);
    if (!root_bytes) return refusal(error);
  }
  // Every snapshot to undo is checked before the first one is popped.
  std::vector<Undo> undo(static_cast<size_t>(*steps));
  // Owning references, since the second pass removes the snapshots from the list and still reads
  // ledger_step and raw from them.
  std::vector<nb::object> popped;
  for (long long k = 0; k < *steps; ++k) {
    // Counts down from the end of the list: with 5 snapshots and 2 steps, k = 0 takes index 4 and
    // k = 1 takes index 3.
    nb::handle snap = PyList_GET_ITEM(snapshots.ptr(), size - 1 - k);
    popped.push_back(nb::borrow(snap));
    if (std::optional<std::string> bad = snapshot_undo(snap, undo[static_cast<size_t>(k)])) return refusal(*bad);
    const Undo& u = undo[static_cast<size_t>(k)];
    // Without a root there is no confinement, and a snapshot that names no file has no path to
    // test.
    if (root_bytes && !u.path.is_none() &&
        !sorvo::py::without_gil([&] { return ed::within_root(*root_bytes, u.bytes); })) {
      return refusal("'" + u.bytes + "' is outside the project root -- rollback is confined to it");
    }
  }
  nb::list restored;
  nb::list ledger_steps;
  for (long long k = 0; k < *steps; ++k) {
    if (PyList_SetSlice(snapshots.ptr(), PyList_GET_SIZE(snapshots.ptr()) - 1, PyList_GET_SIZE(snapshots.ptr()),
                        nullptr) < 0)
      throw nb::python_error();
    const Undo& u = undo[static_cast<size_t>(k)];
    nb::handle snap = popped[static_cast<size_t>(k)];
    // Read before the path test, so a snapshot without a file still reports its ledger step.
    if (PyObject* step = PyDict_GetItemString(snap.ptr(), "ledger_step")) ledger_steps.append(nb::borrow(step));
    if (u.path.is_none()) continue;
    // No earlier text means there was nothing to put back when the snapshot was taken, so undoing
    // the edit deletes the file.
    if (!u.text) {
      // errno is read inside the lambda, before the GIL is taken again, because that could
      // overwrite it.
      int err = sorvo::py::without_gil([&] { return ::unlink(u.bytes.c_str()) == 0 ? 0 : errno; });
      if (err) return refusal("could not delete " + u.bytes + ": " + pa::os_error_text({err, u.bytes}));
      restored.append(own(pa::fs_str(u.bytes + " (deleted)")));
      continue;
    }
    int err = sorvo::py::without_gil([&] { return ed::write_text(u.bytes, *u.text, u.crlf); });
    if (err) pa::raise_os_error({err, u.bytes});
    restored.append(u.path);
  }
  nb::dict result;
  result["restored"] = restored;
  // The last snapshot popped is the oldest one undone, so its raw belongs to the state before all
  // the undone edits. steps is at least 1, so popped is not empty, and snapshot_undo has already
  // made sure that the key exists.
  result["raw"] = nb::borrow(PyDict_GetItemString(popped.back().ptr(), "raw"));
  if (nb::len(ledger_steps) > 0) result["ledger_steps"] = ledger_steps;
  return result;
}

// The ledger file's path under the data directory keepsake names for root.
std::string ledger_path(nb::handle root, const char* call) {
  // call names the keepsake function to use: project_dir for loading, ensure_sorvo_dir for
  // appending and marking. This runs Python code, so the path is worked out before the callers
  // release the GIL.
  nb::object dir = nb::module_::import_("keepsake").attr(call)(root);
  return sorvo::py::fs_bytes(dir.ptr()) + "/" + ed::kLedgerName;
}

nb::object ledger_load(nb::handle root) {
  std::string path = ledger_path(root, "project_dir");
  sorvo::Array steps = sorvo::py::without_gil([&] { return ed::ledger_load(path); });
  return sorvo::nbs::to_py(sorvo::Value(std::move(steps)));
}

// The entry as a record; a value json can write but a record cannot hold
// (keys that are not text) takes json's own round trip, and one json cannot
// write raises json's own error.
sorvo::Object entry_record(nb::handle entry) {
  try {
    sorvo::Value v = sorvo::py::from_python(entry.ptr());
    if (v.is_object()) return std::move(v.as_object());
  } catch (const sorvo::PythonError&) {
    // The failed conversion leaves a Python error pending, which has to be cleared before json is
    // imported and called.
    PyErr_Clear();
  }
  nb::module_ json = nb::module_::import_("json");
  nb::object text = json.attr("dumps")(entry);
  sorvo::Value v = sorvo::nbs::from_py(json.attr("loads")(text));
  if (!v.is_object()) throw sorvo::TypeError("entry must be a dict");
  return std::move(v.as_object());
}

// The ledger calls fill an FsFailure while the GIL is released; it is turned into a Python
// exception here, once the GIL is held again.
void raise_failure(const ed::FsFailure& f) {
  if (f) pa::raise_os_error(f);
}

// The refusal for a root that names no path, or nullopt.
std::optional<std::string> root_refusal(nb::handle root) {
  std::string error;
  if (!pa::path_arg(root.ptr(), "root", error)) return error;
  return std::nullopt;
}

nb::object ledger_append(nb::handle root, nb::handle entry) {
  if (auto bad = root_refusal(root)) return refusal(*bad);
  if (!PyDict_Check(entry.ptr())) return refusal("entry must be a dict");
  // Converted before ledger_path runs, so an entry that json cannot write raises before
  // ensure_sorvo_dir is called.
  sorvo::Object record = entry_record(entry);
  std::string path = ledger_path(root, "ensure_sorvo_dir");
  ed::FsFailure failure;
  long long n = sorvo::py::without_gil([&] { return ed::ledger_append(path, std::move(record), failure); });
  raise_failure(failure);
  return nb::int_(n);
}

nb::object ledger_mark_rolled_back(nb::handle root, nb::handle count_arg, nb::handle steps_arg) {
  if (auto bad = root_refusal(root)) return refusal(*bad);
  std::optional<long long> count = int_arg(count_arg);
  if (!count) return refusal("count must be an integer");
  // Stays nullopt when steps is None, while an empty list gives an empty vector, so ledger_mark
  // can tell the two apart.
  std::optional<std::vector<long long>> numbers;
  if (!steps_arg.is_none()) {
    if (!PyList_Check(steps_arg.ptr()) && !PyTuple_Check(steps_arg.ptr()))
      return refusal("steps must be a list of integers");
    numbers.emplace();
    for (nb::handle s : steps_arg) {
      std::optional<long long> n = int_arg(s);
      if (!n) return refusal("steps must be a list of integers");
      numbers->push_back(*n);
    }
  }
  std::string path = ledger_path(root, "ensure_sorvo_dir");
  ed::FsFailure failure;
  sorvo::py::without_gil([&] { ed::ledger_mark(path, *count, numbers, failure); });
  raise_failure(failure);
  return nb::none();
}

void bind_history(nb::module_& m) {
  // none() lets None reach the function body, where it is handled or refused; without it nanobind
  // rejects None with a TypeError before the body runs.
  m.def("take_snapshot", &take_snapshot, nb::arg("raw_data").none(), nb::arg("abs_path").none());
  m.def("rollback_steps", &rollback_steps, nb::arg("snapshots").none(), nb::arg("steps").none(),
        nb::arg("root").none() = nb::none());
  m.attr("LEDGER_NAME") = ed::kLedgerName;
  m.def("ledger_load", &ledger_load, nb::arg("root").none());
  m.def("ledger_append", &ledger_append, nb::arg("root").none(), nb::arg("entry").none());
  m.def("ledger_mark_rolled_back", &ledger_mark_rolled_back, nb::arg("root").none(), nb::arg("count").none(),
        nb::arg("steps").none() = nb::none());
}

}  // namespace

SORVO_BINDER("editor", 400, bind_history);
