// The edges of the code map: the external dependency surface of the
// repository or of one target, and the repository files the map left out.
#include "cartograph2/resolution/third_party.h"
#include "colloquy/index/inventory.h"

namespace sorvo::colloquy::index {

namespace {

// Reports the external libraries used by the whole repository or by one target, and the files and
// directories left out of the map. An empty name selects the index's ready-made summary; any other
// name is resolved, and a summary is rebuilt from the target file's imports and the external calls
// of the target's scopes. Both kinds of summary go through the same step, which separates
// unresolved imports from libraries and falls back to a note when there are neither.
bool empty_name(PyObject* name) {
  return !name || name == Py_None || (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) == 0);
}

// Null and None count as empty. An object that has no length raises its Python error instead of
// reading as empty.
bool non_empty(PyObject* o) {
  if (!o || o == Py_None) return false;
  Py_ssize_t n = PyObject_Length(o);
  if (n < 0) throw PythonError();
  return n > 0;
}

// The dependency surface of one file record and the target's scopes.
Ref target_summary(const CodeIndex& ix, const std::string& file_path, const std::vector<std::string>& scopes) {
  PyObject* files = dget(ix.raw.get(), SORVO_KEY("files"));
  PyObject* rec = nullptr;
  if (files && (PyList_Check(files) || PyTuple_Check(files))) {
    Seq seq(files, "files");
    // The scan stops at the first record whose path matches. If none does, the summary is an empty
    // dict, which later turns into the caller's note.
    for (Py_ssize_t i = 0; i < seq.size() && !rec; ++i) {
      PyObject* p = dget(seq[i], SORVO_KEY("path"));
      if (p && PyUnicode_Check(p) && utf8(p) == file_path) rec = seq[i];
    }
  }
  if (!rec) return new_dict();
  // The summary reads only a record's path and imports.
  Object share;
  share.push("path", py::from_python(item(rec, SORVO_KEY("path")).get()));
  PyObject* imports = dget(rec, SORVO_KEY("imports"));
  share.push("imports", imports ? py::from_python(imports) : Value(Array{}));
  Object table;
  PyObject* ext = ix.external_calls_obj.get();
  for (const std::string& scope : scopes) {
    PyObject* calls = ext && PyDict_Check(ext) ? PyDict_GetItemWithError(ext, pstr(scope).get()) : nullptr;
    // The lookup returns null both for a missing key and for a failure, so the error state tells
    // them apart. A scope with no recorded calls just adds no row.
    if (!calls && PyErr_Occurred()) throw PythonError();
    if (calls) table.set(scope, py::from_python(calls));
  }
  // Passing a single record limits the imports to this file, and the table holds only the calls of
  // the given scopes.
  Object summary = cartograph2::resolution::build_third_party(Array{Value(std::move(share))}, table);
  return own(py::to_python(Value(std::move(summary))));
}

// "third_party" and "unresolved_imports" of a summary (changed in place), or the note.
void add_surface(PyObject* out, PyObject* summary, const char* note) {
  Ref unresolved;
  if (PyObject* u = dget(summary, SORVO_KEY("unresolved_imports"))) {
    // Takes its own reference before the key is deleted, because the dict may hold the last one.
    unresolved = Ref::borrow(u);
    if (PyDict_DelItem(summary, SORVO_KEY("unresolved_imports")) < 0) throw PythonError();
  }
  bool any = false;
  // The size is tested after the removal, so a summary that held only unresolved imports adds no
  // "third_party" key. An empty unresolved list is removed and not reported.
  if (PyDict_Size(summary) > 0) {
    dset(out, SORVO_KEY("third_party"), summary);
    any = true;
  }
  if (non_empty(unresolved.get())) {
    dset(out, SORVO_KEY("unresolved_imports"), unresolved);
    any = true;
  }
  if (!any) dset(out, SORVO_KEY("note"), pstr(note));
}

}  // namespace

Ref list_dependencies(const CodeIndex& ix, PyObject* name) {
  Ref out = new_dict();
  if (empty_name(name)) {
    // A copy: the index's own summary keeps its unresolved imports.
    PyObject* tp = ix.third_party.get();
    // A summary that is missing or not a dict is replaced by an empty one, which leads to the
    // note.
    Ref summary = tp && PyDict_Check(tp) ? own(PyDict_Copy(tp)) : new_dict();
    add_surface(out.get(), summary.get(), "no third-party libraries detected");
    if (non_empty(ix.other_files.get()))
      dset(out.get(), SORVO_KEY("see_also"),
           pstr("non-code repo files (images/data/configs/docs) moved to list_unlisted_files"));
    return out;
  }
  Id id = kNoId;
  Ref target = resolve_one(ix, name, &id);
  if (!target) return no_match(name);
  if (id == kNoId) return target;
  const std::string& sid = ix.text(id);
  // The file path is the id up to the first "::", so "a/b.py::f" gives "a/b.py", and an id without
  // "::" is used whole. For a function target the imports are still those of its whole file; only
  // the calls are narrowed to its scopes.
  Ref summary = target_summary(ix, sid.substr(0, sid.find("::")), scope_ids_for(ix, sid));
  dset(out.get(), SORVO_KEY("target"), target);
  add_surface(out.get(), summary.get(), "no third-party libraries detected for this target");
  return out;
}

// Unlisted files and skipped directories are independent: either can be reported without the
// other, and the early note is given only when both are empty.
Ref list_unlisted_files(const CodeIndex& ix) {
  bool unlisted = non_empty(ix.other_files.get()), skipped = non_empty(ix.skipped_dirs.get());
  Ref out = new_dict();
  if (!unlisted && !skipped) {
    dset(out.get(), SORVO_KEY("note"), pstr("every repo file was analyzable -- nothing unlisted"));
    return out;
  }
  if (unlisted) {
    dset(out.get(), SORVO_KEY("unlisted_files"), ix.other_files);
    Ref reasons = new_dict();
    Seq rows(ix.unindexed.get(), "unindexed");
    for (Py_ssize_t i = 0; i < rows.size(); ++i) {
      PyObject* path = dget(rows[i], SORVO_KEY("path"));
      if (!path || PyObject_IsTrue(path) != 1) continue;
      PyObject* reason = dget(rows[i], SORVO_KEY("reason"));
      Ref why = own(PyObject_Str(reason ? reason : Py_None));
      PyObject* err = dget(rows[i], SORVO_KEY("error"));
      if (err && PyObject_IsTrue(err) == 1) {
        Ref tail = own(PyUnicode_FromFormat(" (%S)", err));
        // The error is appended in brackets, so reason "parse" with error "bad" reads "parse
        // (bad)".
        why = own(PyUnicode_Concat(why.get(), tail.get()));
      }
      // Reasons are keyed by path, so a later row for the same path replaces the earlier one.
      dset(reasons.get(), path, why);
    }
    if (PyDict_Size(reasons.get()) > 0) dset(out.get(), SORVO_KEY("reasons"), reasons);
  }
  if (skipped) {
    dset(out.get(), SORVO_KEY("excluded_dirs"), ix.skipped_dirs);
    dset(out.get(), SORVO_KEY("excluded_note"),
         pstr("directories the walk deliberately skipped (vendored/build/VCS) -- their contents are not in the map, "
              "the file inventory, or sorvo_grep"));
  }
  dset(out.get(), SORVO_KEY("note"),
       pstr("in the repo but not in the code map. read_source(<path>) reads any unlisted file; sorvo_grep searches "
            "them."));
  return out;
}

}  // namespace sorvo::colloquy::index
