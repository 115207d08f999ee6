// The call sites the compiler could not settle, by file, by scope, or as a
// per-file summary of the repository.
#include <algorithm>

#include "colloquy/index/inventory.h"
#include "colloquy/support/aliasing.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// Reports unresolved call sites from the "unlisted_calls" view, a dict from file path to a list of
// entries. list_unresolved_calls answers an empty table first, then a missing name with per-file
// counts, then tries the name as a file path, and only after that as a symbol. A module symbol
// gets its whole file's entries, another symbol those whose "in" is one of its scope ids.
// add_entries shapes all the lists of entries, so they share one cap and one note.
constexpr Py_ssize_t kListed = 60;
constexpr size_t kSummaryFiles = 40;

bool is_empty_arg(PyObject* name) {
  return !name || name == Py_None || (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) == 0);
}

// "unresolved" (the first entries), "truncated" and the note.
void add_entries(PyObject* out, const Ref& entries, const std::string& empty_note) {
  Py_ssize_t n = PyList_GET_SIZE(entries.get());
  dset(out, SORVO_KEY("unresolved"), own(PyList_GetSlice(entries.get(), 0, kListed)));  // never the table's own list
  // With 75 entries, 60 are listed and this holds 15.
  if (n > kListed) dset(out, SORVO_KEY("truncated"), pint(n - kListed));
  dset(out, SORVO_KEY("note"), pstr(n > 0 ? unresolved_note() : empty_note));
}

// The result is borrowed from the table. Null means the path has no entries; a failed lookup
// throws instead, so the two are not confused.
PyObject* entries_of(PyObject* table, const std::string& path) {
  PyObject* l = PyDict_GetItemWithError(table, pstr(path).get());
  if (!l && PyErr_Occurred()) throw PythonError();
  return l;
}

}  // namespace

const std::string& unresolved_note() {
  static const std::string note = alias_text(
      "`supposed` is the raw call text as scope::name -- a lead, NOT a verified id. `reason` says which wall the "
      "compiler hit. For opaque_receiver / untyped_local: backflow on the receiver's assignment, or running the code "
      "(execute_from), is how these resolve. For name_collision / linkage_refused, no receiver is involved -- the "
      "real targets are already listed in `candidates`; read them (or add an explicit import) rather than running "
      "anything.");
  return note;
}

Ref list_unresolved_calls(const CodeIndex& ix, PyObject* name) {
  Ref table = table_view(ix, "unlisted_calls");
  PyObject* t = table.get();
  Ref out = new_dict();
  if (PyDict_Size(t) == 0) {
    PyObject* ext = ix.external_calls_obj.get();
    bool any_calls = ext && ext != Py_None && PyObject_Length(ext) > 0;
    // PyObject_Length returns -1 on failure, which reads as "no calls" above, so the pending error
    // must be checked before the note is chosen.
    if (PyErr_Occurred()) throw PythonError();
    dset(out.get(), SORVO_KEY("note"),
         pstr(any_calls ? "no unresolved call sites -- every non-in-repo call had library evidence (list_dependencies)"
                        : "no calls indexed in this session at all -- nothing here to classify"));
    return out;
  }
  if (is_empty_arg(name)) {
    std::vector<std::pair<std::string, Py_ssize_t>> counts;
    long long total = 0;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(t, &pos, &k, &v)) {
      counts.emplace_back(utf8(k), PyList_GET_SIZE(v));
      // The total covers every file in the table, including those beyond the 40 listed.
      total += PyList_GET_SIZE(v);
    }
    // Largest count first, and equal counts by path. The order has to be settled before the cut to
    // 40, or busy files could be left out.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    Ref files = new_list();
    for (size_t i = 0; i < counts.size() && i < kSummaryFiles; ++i) {
      Ref r = new_dict();
      dset(r.get(), SORVO_KEY("path"), pstr(counts[i].first));
      dset(r.get(), SORVO_KEY("unresolved_calls"), pint(counts[i].second));
      lappend(files.get(), r);
    }
    dset(out.get(), SORVO_KEY("files"), files);
    dset(out.get(), SORVO_KEY("total_unresolved"), pint(total));
    dset(out.get(), SORVO_KEY("note"), pstr("call again with a file path or a scope id for its supposed ids + reasons"));
    return out;
  }

  std::string key;
  if (PyUnicode_Check(name)) {
    key = std::string(text::strip(utf8(name)));
    // Only the path key is normalised; resolve_one below receives the name as given.
    std::replace(key.begin(), key.end(), '\\', '/');
  } else {
    key = utf8(own(PyObject_Str(name)).get());
  }
  // The file lookup comes first, so a text that is a path in the table is answered as a file even
  // if it would also resolve to a symbol.
  if (PyObject* l = entries_of(t, key)) {
    dset(out.get(), SORVO_KEY("file"), pstr(key));
    add_entries(out.get(), Ref::borrow(l), "");
    return out;
  }
  Id id = kNoId;
  Ref target = resolve_one(ix, name, &id);
  if (!target) {
    Ref shown = own(PyObject_Repr(name));
    Ref msg = own(PyUnicode_FromFormat(
        "no unresolved calls recorded in \"%U\", and no symbol matches %U either -- call with no argument for the "
        "whole-repo per-file summary",
        pstr(key).get(), shown.get()));
    dset(out.get(), SORVO_KEY("error"), msg);
    return out;
  }
  // There is a record but no single id to filter by, so the record is the answer.
  if (id == kNoId) return target;
  const std::string& sid = ix.text(id);
  // The table's keys are made by the same cut at "::", so "a/m.py::C::f" is looked up under
  // "a/m.py".
  std::string file = sid.substr(0, sid.find("::"));
  PyObject* all = entries_of(t, file);
  dset(out.get(), SORVO_KEY("target"), target);
  static const std::string kModule = "::<module>";
  // The length test comes first because the subtraction is unsigned and would wrap for a shorter
  // id.
  if (sid.size() >= kModule.size() && sid.compare(sid.size() - kModule.size(), kModule.size(), kModule) == 0) {
    // A file's module node answers every unresolved site of its file.
    add_entries(out.get(), all ? Ref::borrow(all) : new_list(), "no unresolved call sites in this file");
    return out;
  }
  std::vector<std::string> scopes = scope_ids_for(ix, sid);
  Ref picked = new_list();
  // A file without entries leaves the list empty, and add_entries then uses the scope's own empty
  // note.
  if (all) {
    Seq entries(all, "unlisted_calls");
    for (Py_ssize_t i = 0; i < entries.size(); ++i) {
      std::string in = utf8(dget(entries[i], SORVO_KEY("in")));
      if (std::find(scopes.begin(), scopes.end(), in) != scopes.end()) lappend(picked.get(), entries[i]);
    }
  }
  add_entries(out.get(), picked, "no unresolved call sites in this scope");
  return out;
}

}  // namespace sorvo::colloquy::index
