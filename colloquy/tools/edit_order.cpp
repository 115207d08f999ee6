// The order a response's edits run in: within the slots one file's edits
// hold in the batch, bottom of the file first, so every line number the
// model sent against the batch's view of the file stays valid.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/tools/run_tools.h"
#include "editor/text_file.h"

namespace sorvo::colloquy::tools {

namespace {

// Works out the order for a batch of calls and a map of errors keyed by call index, without
// running an edit. info reduces an edit_lines call to a Placement, which is a file key and an
// inclusive line range, and Batch holds the file texts needed to locate anchors.
// bottom_up_edit_order groups the placements by file and refills each group's own slots from the
// highest line down. Calls that cannot be placed stay where they are, and overlapping edits get
// errors instead of a new order.
struct Placement {
  std::string key;
  long long first = 0, last = 0;
};

// Lives for one ordering pass. The root is borrowed, and a failed read is cached as nullopt so
// that later anchors in the same file do not read it again.
struct Batch {
  PyObject* root;
  Ref known;
  std::map<std::string, std::optional<std::string>> texts;  // file key -> text (nullopt: unreadable)
};

// An int from the host's integer coercion, or nullopt.
std::optional<long long> as_int(PyObject* v) {
  if (!v) return std::nullopt;
  Ref n = call_module("_as_int", {v});
  if (!PyLong_Check(n.get()) || PyBool_Check(n.get())) return std::nullopt;
  int overflow = 0;
  long long out = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
  // A result of -1 is a legal value unless the error indicator is set as well. Numbers too large
  // for long long leave the call unplaced.
  if (overflow || (out == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return out;
}

std::string path_text(PyObject* args) {
  PyObject* p = PyDict_GetItemString(args, "path");
  return p ? str_of(p) : std::string();
}

std::string file_key(Batch& b, PyObject* args) {
  PyObject* p = PyDict_GetItemString(args, "path");
  Ref empty = text("");
  Ref target = call_in("editor", "resolve_target", {b.root, p ? p : empty.get(), b.known.get()});
  if (PyUnicode_Check(target.get())) return utf8_of(target.get());
  // The "?" prefix marks a path that did not resolve. Calls naming the same path still share a key
  // and can be ordered by line number, but anchor_span refuses such keys.
  std::string key(1, '?');
  return key += path_text(args);
}

// The text's bytes as UTF-8, lone surrogates kept as their own bytes.
std::string raw_utf8(PyObject* s) {
  Ref b(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
  b.check();
  return std::string(PyBytes_AS_STRING(b.get()), static_cast<size_t>(PyBytes_GET_SIZE(b.get())));
}

std::optional<std::pair<long long, long long>> anchor_span(Batch& b, const std::string& key, PyObject* args) {
  if (!key.empty() && key[0] == '?') return std::nullopt;
  auto it = b.texts.find(key);
  if (it == b.texts.end()) {
    std::optional<std::string> content;
    Ref key_text = text(key);
    try {
      content = editor::read_text_file(py::fs_bytes(key_text.get()));
    } catch (const PythonError&) {
      // Only ordinary exceptions count as an unreadable file; KeyboardInterrupt and SystemExit are
      // not subclasses of Exception and travel on.
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
      PyErr_Clear();
      content.reset();
    }
    it = b.texts.emplace(key, std::move(content)).first;
  }
  PyObject* a = PyDict_GetItemString(args, "anchor");
  if (!it->second || !a || !PyUnicode_Check(a) || !PyUnicode_GET_LENGTH(a)) return std::nullopt;
  const std::string& text = *it->second;
  std::string anchor = raw_utf8(a);
  size_t first = text.find(anchor);
  // An anchor that is missing or found again further on gives no position, so the call keeps its
  // slot.
  if (first == std::string::npos || text.find(anchor, first + anchor.size()) != std::string::npos) return std::nullopt;
  long long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(first), '\n');
  return std::make_pair(line, line + std::count(anchor.begin(), anchor.end(), '\n'));
}

std::optional<Placement> info(Batch& b, PyObject* name, PyObject* args) {
  if (!PyUnicode_Check(name) || PyUnicode_CompareWithASCIIString(name, "edit_lines") != 0) return std::nullopt;
  if (!PyDict_Check(args)) return std::nullopt;
  std::string key = file_key(b, args);
  PyObject* mode_v = PyDict_GetItemString(args, "mode");
  auto mode_is = [&](const char* m) {
    // A call without a mode counts as a replace, the same default edit_lines uses.
    if (!mode_v) return std::string_view(m) == "replace";
    return PyUnicode_Check(mode_v) && PyUnicode_CompareWithASCIIString(mode_v, m) == 0;
  };
  long long s = 0, e = 0;
  PyObject* anchor = PyDict_GetItemString(args, "anchor");
  if (anchor && truthy(anchor)) {
    auto span = anchor_span(b, key, args);
    if (!span) return std::nullopt;
    s = mode_is("insert_after") ? span->second : span->first;
    e = mode_is("replace") ? span->second : s;
  } else {
    std::optional<long long> start = as_int(PyDict_GetItemString(args, "start_line"));
    if (!start) return std::nullopt;
    s = *start;
    e = s;
    if (mode_is("replace")) {
      PyObject* end_v = PyDict_GetItemString(args, "end_line");
      // An absent end_line means a single line, but an explicit None leaves the call unplaced.
      std::optional<long long> end = end_v ? as_int(end_v == Py_None ? nullptr : end_v) : start;
      if (!end) return std::nullopt;
      e = *end;
    }
  }
  // A reversed range such as 9 to 4 is stored as 4 to 9, which the overlap test relies on.
  return Placement{key, std::min(s, e), std::max(s, e)};
}

}  // namespace

Ref bottom_up_edit_order(PyObject* index, PyObject* root, PyObject* calls) {
  Ref seq(PySequence_List(calls));
  seq.check();
  const Py_ssize_t n = PyList_GET_SIZE(seq.get());
  std::vector<Py_ssize_t> order(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  Ref errors = record();
  // Captures order and errors by reference, so an early return hands back the identity order and
  // whatever errors exist at that moment.
  auto result = [&] {
    Ref list(PyList_New(n));
    list.check();
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(list.get(), i, PyLong_FromSsize_t(order[static_cast<size_t>(i)]));
    Ref pair(PyTuple_Pack(2, list.get(), errors.get()));
    pair.check();
    return pair;
  };
  if (root == Py_None) return result();

  std::vector<std::pair<Ref, Ref>> items;
  Py_ssize_t last_rollback = -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref pair(PySequence_Tuple(PyList_GET_ITEM(seq.get(), i)));
    pair.check();
    if (PyTuple_GET_SIZE(pair.get()) != 2) {
      PyErr_SetString(PyExc_ValueError, "each call must be a (name, arguments) pair");
      throw PythonError();
    }
    items.emplace_back(Ref::borrow(PyTuple_GET_ITEM(pair.get(), 0)), Ref::borrow(PyTuple_GET_ITEM(pair.get(), 1)));
    PyObject* name = items.back().first.get();
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "rollback_edit") == 0) last_rollback = i;
  }

  Batch b{root, {}, {}};
  Ref files = attr_or_null(index, "imports_by_file");
  b.known = Ref(PySequence_List(files ? files.get() : Py_None));
  b.known.check();

  // Edits ahead of a rollback keep their places: reordering them around it
  // would change which write the rollback undoes.
  std::map<Py_ssize_t, Placement> meta;
  // With a rollback at index 3 the scan starts at 4; with none, last_rollback is -1 and it starts
  // at 0.
  for (Py_ssize_t i = last_rollback + 1; i < n; ++i)
    if (auto p = info(b, items[static_cast<size_t>(i)].first.get(), items[static_cast<size_t>(i)].second.get()))
      meta.emplace(i, *p);
  if (meta.size() < 2) return result();

  std::vector<std::string> file_order;
  std::map<std::string, std::vector<Py_ssize_t>> by_file;
  for (const auto& [i, p] : meta) {
    auto& list = by_file[p.key];
    if (list.empty()) file_order.push_back(p.key);
    list.push_back(i);
  }

  for (const auto& key : file_order) {
    const auto& idxs = by_file[key];
    if (idxs.size() < 2) continue;
    std::vector<Py_ssize_t> asc = idxs;
    std::stable_sort(asc.begin(), asc.end(), [&](Py_ssize_t a, Py_ssize_t b2) { return meta[a].first < meta[b2].first; });
    bool overlap = false;
    // Ends are inclusive, so 3 to 5 and 5 to 8 overlap while 3 to 5 and 6 to 8 do not. Comparing
    // neighbours is enough after sorting by first line, since a range reaching a later one also
    // reaches the one in between.
    for (size_t k = 1; k < asc.size(); ++k) overlap = overlap || meta[asc[k - 1]].last >= meta[asc[k]].first;
    if (overlap) {
      for (Py_ssize_t ei : idxs) {
        std::string path = path_text(items[static_cast<size_t>(ei)].second.get());
        Ref err = error_record("several edits in THIS batch cover overlapping lines of " + path +
                               " -- overlapping edits can't be auto-ordered. Make them one per turn (fresh line "
                               "numbers land between edits) or use `anchor`.");
        Ref k(PyLong_FromSsize_t(ei));
        if (PyDict_SetItem(errors.get(), k.get(), err.get()) < 0) throw PythonError();
      }
      // The file's calls keep their slots, and every placed one carries the error, not only the
      // pair that collided.
      continue;
    }
    std::vector<Py_ssize_t> desc = idxs;
    std::stable_sort(desc.begin(), desc.end(), [&](Py_ssize_t a, Py_ssize_t b2) { return meta[a].first > meta[b2].first; });
    for (size_t k = 0; k < idxs.size(); ++k) order[static_cast<size_t>(idxs[k])] = desc[k];
  }
  return result();
}

}  // namespace sorvo::colloquy::tools
