/*
 * Builds the enriched map from a loaded code map, using Python objects throughout. For each file,
 * build_nodes adds a module node and then lets Walker descend through the file's structure, adding
 * declaration nodes to the same flat dict, each linked to its parent by the id in "group". The
 * function parse assembles the full output: it passes existing tables through as the same objects,
 * fills in defaults for absent ones and gets "symbols" by calling build_nodes through the Python
 * module. Separately, load_call_edges reduces the edge list to call counts. Errors travel as a
 * null or false result with the Python error set.
 */
#include "basefacts/enriched_map.h"

#include <string>

#include "basefacts/classify.h"
#include "common/depth_guard.h"
#include "common/pyconv.h"

namespace sorvo::basefacts {

namespace {

using py::Ref;

// data[key] with the host's own missing-key error; nullptr with error set.
PyObject* required(PyObject* rec, const char* key) {
  Ref k(PyUnicode_FromString(key));
  if (!k) return nullptr;
  return PyObject_GetItem(rec, k.get());
}

// rec[key] when present (None included); an empty Ref with no error when absent.
Ref optional(PyObject* rec, const char* key, bool* failed) {
  *failed = false;
  // A dict lookup reports a missing key as null without raising. Other mappings raise KeyError,
  // the one exception treated as absence; anything else sets failed and stays pending.
  if (PyDict_Check(rec)) {
    PyObject* v = PyDict_GetItemString(rec, key);
    return Ref::borrow(v);
  }
  Ref v(PyMapping_GetItemString(rec, key));
  if (!v) {
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
      PyErr_Clear();
    } else {
      *failed = true;
    }
  }
  return v;
}

// Starts from "class" and keeps it when the type is null, is not a string or can't be encoded as
// UTF-8, for instance because of a lone surrogate. The encoding error is cleared so that it
// doesn't leak into a successful return.
PyObject* category_str(PyObject* type_obj) {
  std::string_view cat = "class";
  if (type_obj && PyUnicode_Check(type_obj)) {
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(type_obj, &n);
    if (!s) {
      PyErr_Clear();
    } else {
      cat = ui_category_of(std::string_view(s, static_cast<size_t>(n)));
    }
  }
  return PyUnicode_FromStringAndSize(cat.data(), static_cast<Py_ssize_t>(cat.size()));
}

// Holds the state shared by the whole descent. The three object pointers are borrowed, so the
// caller must keep those objects alive, and path must be set to the current file before walk is
// called.
struct Walker {
  PyObject* nodes;  // the result dict
  PyObject* path;
  PyObject* sep;    // "::"
  DepthGuard guard;

  // Copies just the enrichment fields the item has. A field present as None is copied as None,
  // while an absent one gets no key, so readers can tell the two apart.
  bool add_enrichment(PyObject* node, PyObject* item) {
    for (auto field : kEnrichmentFields) {
      std::string key(field);
      bool failed;
      Ref v = optional(item, key.c_str(), &failed);
      if (failed) return false;
      if (!v) continue;
      if (PyDict_SetItemString(node, key.c_str(), v.get()) < 0) return false;
    }
    return true;
  }

  // Adds nodes in pre-order: each item goes into the dict before its children, so parents come
  // first in iteration order. The recursion passes the item's id down as the group of its
  // children.
  bool walk(PyObject* items, PyObject* parent_id) {
    // Covers this recursion level until the function returns, on every exit path.
    DepthGuard::Enter enter(guard);
    Ref seq(PySequence_Fast(items, "structure and children must be lists"));
    if (!seq) return false;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
      Ref qn(required(item, "qualified_name"));
      if (!qn) return false;
      // Ids join the file path and the qualified name: path "a/b.py" with "C.m" gives
      // "a/b.py::C.m".
      Ref id_tail(PyUnicode_Concat(sep, qn.get()));
      if (!id_tail) return false;
      Ref id(PyUnicode_Concat(path, id_tail.get()));
      if (!id) return false;
      Ref name(required(item, "name"));
      if (!name) return false;
      Ref start(required(item, "start_line"));
      if (!start) return false;
      bool failed;
      Ref end = optional(item, "end_line", &failed);
      if (failed) return false;
      // Without an end_line the node reuses start_line, so it spans one line. An end_line that is
      // present as None is kept as None.
      bool has_end = static_cast<bool>(end);
      Ref type(required(item, "type"));
      if (!type) return false;
      Ref cat(category_str(type.get()));
      if (!cat) return false;

      Ref node(PyDict_New());
      if (!node) return false;
      if (PyDict_SetItemString(node.get(), "id", id.get()) < 0 ||
          PyDict_SetItemString(node.get(), "label", name.get()) < 0 ||
          PyDict_SetItemString(node.get(), "path", path) < 0 ||
          PyDict_SetItemString(node.get(), "start_line", start.get()) < 0 ||
          PyDict_SetItemString(node.get(), "end_line", has_end ? end.get() : start.get()) < 0 ||
          PyDict_SetItemString(node.get(), "symbolKind", type.get()) < 0 ||
          PyDict_SetItemString(node.get(), "UI_category", cat.get()) < 0 ||
          PyDict_SetItemString(node.get(), "graph_role", cat.get()) < 0 ||
          PyDict_SetItemString(node.get(), "group", parent_id) < 0)
        return false;
      // The dict holds a reference to this same node, so the enrichment added afterwards shows up
      // in the result. If an id repeats, the later node replaces the earlier one but keeps its
      // position in the dict.
      if (PyDict_SetItem(nodes, id.get(), node.get()) < 0) return false;
      if (!add_enrichment(node.get(), item)) return false;
      // A leaf needs a "children" list too, even if empty; a missing key fails the whole build.
      Ref children(required(item, "children"));
      if (!children) return false;
      if (!walk(children.get(), id.get())) return false;
    }
    return true;
  }
};

// Splits once from the right, so "a/b/c.py" gives "c.py" and a path without a slash gives itself.
// The split yields at least one part, so the last index is valid. That item is borrowed from the
// list and needs its own reference before the list goes away.
PyObject* last_component(PyObject* path) {
  Ref slash(PyUnicode_FromString("/"));
  if (!slash) return nullptr;
  Ref parts(PyUnicode_RSplit(path, slash.get(), 1));
  if (!parts) return nullptr;
  PyObject* last = PyList_GET_ITEM(parts.get(), PyList_GET_SIZE(parts.get()) - 1);
  Py_INCREF(last);
  return last;
}

PyObject* build_nodes_impl(PyObject* data) {
  bool failed;
  Ref files = optional(data, "files", &failed);
  if (failed) return nullptr;
  Ref nodes(PyDict_New());
  Ref sep(PyUnicode_FromString("::"));
  Ref module_suffix(PyUnicode_FromString("::<module>"));
  Ref module_kind(PyUnicode_FromString("Module"));
  Ref module_cat(PyUnicode_FromString("module"));
  Ref klass(PyUnicode_FromString("class"));
  Ref zero(PyLong_FromLong(0));
  if (!nodes || !sep || !module_suffix || !module_kind || !module_cat || !klass || !zero) return nullptr;
  if (!files) return nodes.release();
  Ref seq(PySequence_Fast(files.get(), "files must be a list"));
  if (!seq) return nullptr;
  // Runs before the Walker, and with it the DepthGuard, is constructed.
  refresh_host_limits();
  Walker w{nodes.get(), nullptr, sep.get(), DepthGuard()};
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* rec = PySequence_Fast_GET_ITEM(seq.get(), i);
    Ref path(required(rec, "path"));
    if (!path) return nullptr;
    Ref id(PyUnicode_Concat(path.get(), module_suffix.get()));
    if (!id) return nullptr;
    Ref label(last_component(path.get()));
    if (!label) return nullptr;
    Ref node(PyDict_New());
    if (!node) return nullptr;
    if (PyDict_SetItemString(node.get(), "id", id.get()) < 0 ||
        PyDict_SetItemString(node.get(), "label", label.get()) < 0 ||
        PyDict_SetItemString(node.get(), "path", path.get()) < 0 ||
        PyDict_SetItemString(node.get(), "start_line", zero.get()) < 0 ||
        PyDict_SetItemString(node.get(), "symbolKind", module_kind.get()) < 0 ||
        PyDict_SetItemString(node.get(), "UI_category", module_cat.get()) < 0 ||
        PyDict_SetItemString(node.get(), "graph_role", klass.get()) < 0 ||
        PyDict_SetItemString(node.get(), "group", Py_None) < 0)
      return nullptr;
    if (PyDict_SetItem(nodes.get(), id.get(), node.get()) < 0) return nullptr;
    Ref doc = optional(rec, "docstring", &failed);
    if (failed) return nullptr;
    if (doc && PyDict_SetItemString(node.get(), "docstring", doc.get()) < 0) return nullptr;
    Ref structure = optional(rec, "structure", &failed);
    if (failed) return nullptr;
    if (!structure) continue;
    // Borrowed from this iteration's Ref, which outlives the walk below.
    w.path = path.get();
    if (!w.walk(structure.get(), id.get())) return nullptr;
  }
  return nodes.release();
}

}  // namespace

// Turns a C++ exception into a Python error, so callers have a single failure convention to
// handle.
PyObject* build_nodes(PyObject* data) {
  try {
    return build_nodes_impl(data);
  } catch (...) {
    return static_cast<PyObject*>(set_python_error_from_current());
  }
}

PyObject* parse(PyObject* data) {
  // (key, default factory) in output order; nullptr factory: build_nodes / candidates.
  struct Key {
    const char* name;
    char kind;  // 'n' null, 's' "", 'l' [], 'd' {}, 'S' symbols, 'C' candidates
  };
  // The order of this table is the key order of the output dict. The kind letter picks the default
  // for an absent key, except for S and C, which don't read the input key at all.
  static const Key keys[] = {
      {"schema", 'n'}, {"root", 's'}, {"symbols", 'S'}, {"edges", 'l'}, {"candidate_edges", 'C'},
      {"references", 'l'}, {"external_calls", 'd'}, {"inheritance", 'l'}, {"defs", 'd'}, {"flow", 'd'},
      {"third_party", 'd'}, {"other_files", 'l'}, {"unindexed", 'l'}, {"skipped_dirs", 'l'}, {"files", 'l'},
  };
  Ref out(PyDict_New());
  if (!out) return nullptr;
  for (const Key& k : keys) {
    Ref value;
    if (k.kind == 'S') {
      // Goes through the wrapped entry point so it runs on the big stack.
      Ref mod(PyImport_ImportModule("basefacts"));
      if (!mod) return nullptr;
      value = Ref(PyObject_CallMethod(mod.get(), "build_nodes", "O", data));
    } else if (k.kind == 'C') {
      // A fresh empty list is used even when the input has its own "candidate_edges".
      value = Ref(PyList_New(0));
    } else {
      bool failed;
      bool present = false;
      if (PyDict_Check(data)) {
        PyObject* v = PyDict_GetItemString(data, k.name);
        present = v != nullptr;
        value = Ref::borrow(v);
      } else {
        value = optional(data, k.name, &failed);
        if (failed) return nullptr;
        present = static_cast<bool>(value);
      }
      // Presence decides, not truth: a key holding None or an empty list is passed on unchanged.
      if (!present) {
        switch (k.kind) {
          case 'n': value = Ref::borrow(Py_None); break;
          case 's': value = Ref(PyUnicode_FromString("")); break;
          case 'l': value = Ref(PyList_New(0)); break;
          default: value = Ref(PyDict_New()); break;
        }
      }
    }
    if (!value || PyDict_SetItemString(out.get(), k.name, value.get()) < 0) return nullptr;
  }
  return out.release();
}

// Maps each (caller, callee) tuple to the length of its sites, so an edge from "a" to "b" with
// three sites gives {("a", "b"): 3}. If a pair occurs twice, the later count replaces the earlier
// one.
PyObject* load_call_edges(PyObject* data) {
  Ref edges(required(data, "edges"));
  if (!edges) return nullptr;
  Ref seq(PySequence_Fast(edges.get(), "edges must be a list"));
  if (!seq) return nullptr;
  Ref out(PyDict_New());
  if (!out) return nullptr;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* e = PySequence_Fast_GET_ITEM(seq.get(), i);
    Ref caller(required(e, "caller"));
    if (!caller) return nullptr;
    Ref callee(required(e, "callee"));
    if (!callee) return nullptr;
    Ref sites(required(e, "sites"));
    if (!sites) return nullptr;
    Py_ssize_t count = PyObject_Length(sites.get());
    if (count < 0) return nullptr;
    Ref key(PyTuple_Pack(2, caller.get(), callee.get()));
    Ref val(PyLong_FromSsize_t(count));
    if (!key || !val || PyDict_SetItem(out.get(), key.get(), val.get()) < 0) return nullptr;
  }
  return out.release();
}

PyObject* ui_category_of_obj(PyObject* type_name) { return category_str(type_name); }

PyObject* graph_role_of(PyObject* item) {
  Ref type(required(item, "type"));
  if (!type) return nullptr;
  return category_str(type.get());
}

}  // namespace sorvo::basefacts
