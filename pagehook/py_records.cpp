/*
 * Carries web records between host objects and native Values for the whole-project passes. Each
 * entry point first copies the records in, runs the cascade and anchor passes on the copies
 * without the GIL, and then writes results into the host's own dicts. Native and host records are
 * paired by position, so the host lists must keep their order and length between reading and
 * writing. The directory scan adds a stat-keyed cache in front of this, so unchanged files skip
 * reading and analysis.
 */
#include "pagehook/py_records.h"

#include <unordered_map>
#include <unordered_set>

#include "pagehook/analyze.h"
#include "pagehook/cascade.h"

namespace sorvo::pagehook {

using py::Ref;

namespace {

// Takes over a new reference. Null means the host call failed and has already set its exception,
// so PythonError carries no message of its own.
Ref check(PyObject* o) {
  if (!o) throw PythonError();
  return Ref(o);
}

Ref str(std::string_view s) { return check(py::to_python_str(s)); }

// Uses the general item protocol, so a missing key raises the host's KeyError and surfaces as
// PythonError.
Ref item(PyObject* obj, const char* key) {
  Ref k = str(key);
  return check(PyObject_GetItem(obj, k.get()));
}

Ref index(PyObject* seq, size_t i) { return check(PySequence_GetItem(seq, static_cast<Py_ssize_t>(i))); }

void set(PyObject* dict, const char* key, PyObject* value) {
  if (PyDict_SetItemString(dict, key, value) < 0) throw PythonError();
}

void set(PyObject* dict, const char* key, const Ref& value) { set(dict, key, value.get()); }

Ref new_dict() { return check(PyDict_New()); }
Ref py_int(long long v) { return check(PyLong_FromLongLong(v)); }

}  // namespace

// The three vectors grow together and share one index. Growing values_ may move its elements,
// which would leave the record pointers in files_ dangling, so that list is dropped and built
// again on demand. Passing a ready native value saves converting the record from the host.
void HostFiles::add(PyObject* key, PyObject* record, std::optional<Value> value) {
  paths_.push_back(py::str_utf8(key));
  records_.push_back(Ref::borrow(record));
  values_.push_back(value ? std::move(*value) : py::from_python(record));
  files_.clear();
}

HostFiles HostFiles::from_mapping(PyObject* mapping) {
  HostFiles h;
  Ref items = check(PyMapping_Items(mapping));
  Py_ssize_t n = PyList_GET_SIZE(items.get());
  // `pair` and `key` are borrowed from the items list, which lives until the function returns. The
  // list is separate from the mapping itself.
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    if (!PyUnicode_Check(key)) {
      PyErr_SetString(PyExc_TypeError, "file paths must be str");
      throw PythonError();
    }
    h.add(key, PyTuple_GET_ITEM(pair, 1));
  }
  return h;
}

std::vector<WebFile>& HostFiles::files() {
  // add() empties files_, so a size mismatch means the list is stale. The entries point into
  // values_, so passes that change a record through them change the copy that write_effectives()
  // reads later.
  if (files_.size() != values_.size()) {
    files_.clear();
    for (size_t i = 0; i < values_.size(); ++i) files_.push_back({paths_[i], &values_[i]});
  }
  return files_;
}

void HostFiles::write_effectives() {
  Ref eff_key = str("effective");
  for (size_t f = 0; f < values_.size(); ++f) {
    const Array& elements = array_field(values_[f], "elements");
    Ref host_elements = item(records_[f].get(), "elements");
    for (size_t j = 0; j < elements.size(); ++j) {
      Ref el = index(host_elements.get(), j);
      if (!PyDict_Check(el.get())) {
        PyErr_SetString(PyExc_TypeError, "an element must be a dict");
        throw PythonError();
      }
      // The old value goes first, so an element that no longer has an effective style does not
      // keep one from an earlier run. Deleting and setting again also moves the key to the end of
      // the dict's order.
      if (PyDict_Contains(el.get(), eff_key.get()) == 1 && PyDict_DelItem(el.get(), eff_key.get()) < 0)
        throw PythonError();
      if (const Value* eff = elements[j].get("effective")) {
        Ref e = check(py::to_python(*eff));
        if (PyDict_SetItem(el.get(), eff_key.get(), e.get()) < 0) throw PythonError();
      }
    }
  }
}

// Builds the cards from two sources: plain text and numbers come from the native copies, while
// shared objects such as declarations are fetched from the host records. The result is a new
// reference owned by the caller.
PyObject* HostFiles::anchors_to_python(const std::vector<AnchorCard>& cards) {
  std::vector<WebFile>& fs = files();
  // Host records of one file, fetched once per file and kind.
  std::unordered_map<uint64_t, Ref> lists;
  auto host_list = [&](uint32_t file, const char* kind, int slot) -> PyObject* {
    // The low two bits hold the slot, 0 for elements and 1 for rules, and the rest hold the file:
    // rules of file 3 get key 13. A slot above 3 would run into the file bits. The returned
    // pointer is borrowed from the map, which keeps the list alive.
    uint64_t k = (uint64_t(file) << 2) | uint64_t(slot);
    auto it = lists.find(k);
    if (it == lists.end()) it = lists.emplace(k, item(records_[file].get(), kind)).first;
    return it->second.get();
  };
  auto value_of = [&](SiteRef s, const char* kind) -> const Value& { return array_field(*fs[s.file].record, kind)[s.index]; };
  // One str per path, shared by all the sites in that file.
  std::vector<Ref> path_objs;
  for (const std::string& p : paths_) path_objs.push_back(str(p));

  // The keys go in as uid, file, the varying third key, then line, and a dict keeps that order for
  // its readers.
  auto site = [&](const char* prefix, SiteRef s, long long line, const Ref& third_key_value, const char* third_key) {
    Ref d = new_dict();
    set(d.get(), "uid", str(markup_uid(prefix, paths_[s.file], line)));
    set(d.get(), "file", path_objs[s.file]);
    set(d.get(), third_key, third_key_value);
    set(d.get(), "line", py_int(line));
    return d;
  };

  Ref out = new_dict();
  for (const AnchorCard& c : cards) {
    Ref card = new_dict();
    set(card.get(), "name", str(c.name));
    set(card.get(), "kind", str(c.kind));
    Ref declared = check(PyList_New(0)), styled = check(PyList_New(0)), grabbed = check(PyList_New(0));
    for (SiteRef s : c.declared) {
      const Value& el = value_of(s, "elements");
      Ref d = site("html", s, int_field(el, "start_line"), str(string_field(el, "tag")), "tag");
      if (PyList_Append(declared.get(), d.get()) < 0) throw PythonError();
    }
    for (SiteRef s : c.styled) {
      const Value& r = value_of(s, "rules");
      long long line = int_field(r, "start_line");
      Ref d = new_dict();
      set(d.get(), "uid", str(markup_uid("css", paths_[s.file], line)));
      set(d.get(), "file", path_objs[s.file]);
      set(d.get(), "selector", str(string_field(r, "selector")));
      set(d.get(), "line", py_int(line));
      // The rule is fetched from the host so that its declarations object itself goes into the
      // card; converting the native copy would create a separate one.
      Ref host_rule = index(host_list(s.file, "rules", 1), s.index);
      set(d.get(), "declarations", item(host_rule.get(), "declarations"));
      const Value& at = field(r, "at_context");
      // An empty or null context is left out of the site instead of being stored as an empty
      // value.
      if (at.truthy()) set(d.get(), "at_context", item(host_rule.get(), "at_context"));
      if (PyList_Append(styled.get(), d.get()) < 0) throw PythonError();
    }
    for (SiteRef s : c.grabbed) {
      const Value& j = value_of(s, "js_refs");
      Ref d = site("js", s, int_field(j, "line"), str(string_field(j, "api")), "api");
      if (PyList_Append(grabbed.get(), d.get()) < 0) throw PythonError();
    }
    set(card.get(), "declared", declared);
    set(card.get(), "styled", styled);
    set(card.get(), "grabbed", grabbed);
    auto add_effective = [&] {
      if (!c.effective) return;
      // Reads the mapping already stored on the host element. If the key is missing there, item()
      // throws, so effective values have to be written to the host beforehand.
      Ref el = index(host_list(c.effective->file, "elements", 0), c.effective->index);
      set(card.get(), "effective", item(el.get(), "effective"));
    };
    auto add_used_by = [&] {
      if (!c.used_by) return;
      Ref uses = check(PyList_New(0));
      for (const UseRef& u : *c.used_by) {
        const Value& src = value_of(u.site, u.from_rule ? "rules" : "elements");
        Ref d = site(u.from_rule ? "css" : "html", u.site, int_field(src, "start_line"), str(u.via), "via");
        if (PyList_Append(uses.get(), d.get()) < 0) throw PythonError();
      }
      set(card.get(), "used_by", uses);
    };
    // Dict order is insertion order, so the card decides which of the two optional entries comes
    // first.
    if (c.effective_first) {
      add_effective();
      add_used_by();
    } else {
      add_used_by();
      add_effective();
    }
    Ref key = str(c.key);
    // Should two cards share a key, the later one replaces the earlier.
    if (PyDict_SetItem(out.get(), key.get(), card.get()) < 0) throw PythonError();
  }
  return out.release();
}

PyObject* compute_cascades_py(PyObject* files) {
  HostFiles h = HostFiles::from_mapping(files);
  // The pass changes native copies only. If it throws, write_effectives() is not reached and the
  // host records stay as they were.
  py::without_gil([&] { compute_cascades(h.files()); });
  h.write_effectives();
  Py_RETURN_NONE;
}

PyObject* build_anchors_py(PyObject* files) {
  HostFiles h = HostFiles::from_mapping(files);
  std::vector<AnchorCard> cards = py::without_gil([&] { return build_anchors(h.files()); });
  return h.anchors_to_python(cards);
}

namespace {

// cache.get(key) for any mapping; a new reference or nullptr when absent.
Ref cache_get(PyObject* cache, PyObject* key) {
  // Dicts take a direct lookup that returns a borrowed reference, hence the borrow. A dict
  // subclass takes this path too, so its own item lookup is not consulted.
  if (PyDict_Check(cache)) {
    PyObject* v = PyDict_GetItemWithError(cache, key);
    if (!v && PyErr_Occurred()) throw PythonError();
    return Ref::borrow(v);
  }
  PyObject* v = PyObject_GetItem(cache, key);
  if (!v) {
    // Only KeyError means "absent"; other errors from the mapping reach the caller.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PythonError();
    PyErr_Clear();
  }
  return Ref(v);
}

// What became of one candidate, at the same index as in the candidate list. With neither flag set,
// `fresh` holds the result of the analysis.
struct Outcome {
  bool failed = false;  // an OS error: the file is left out of this scan
  bool hit = false;
  Ref record;                  // the cached record on a hit
  std::optional<Value> fresh;  // the new record otherwise (nothing: no web content)
};

}  // namespace

PyObject* analyze_directory_py(PyObject* root, PyObject* cache) {
  Ref pathlib = check(PyImport_ImportModule("pathlib"));
  // Path() accepts a str or a path-like object. Its text form serves both as the directory to list
  // and as the "root" in the result.
  Ref root_path = check(PyObject_CallMethod(pathlib.get(), "Path", "O", root));
  Ref root_text = check(PyObject_Str(root_path.get()));
  std::string root_fs = py::str_utf8(root_text.get());

  std::vector<Candidate> cands = py::without_gil([&] { return list_candidates(root_fs); });
  std::vector<Outcome> outcomes(cands.size());
  std::vector<Ref> rels, stat_keys;
  for (size_t i = 0; i < cands.size(); ++i) {
    rels.push_back(str(cands[i].rel));
    Ref mt = py_int(cands[i].mtime_ns), sz = py_int(cands[i].size);
    // An entry in the cache is a pair of this (mtime, size) key and the record, so a change to
    // either number makes the file count as changed.
    stat_keys.push_back(check(PyTuple_Pack(2, mt.get(), sz.get())));
    if (!cache) continue;
    Ref entry = cache_get(cache, rels[i].get());
    // An entry of another shape counts as a miss, and the file is analysed again.
    if (!entry || !(PyTuple_Check(entry.get()) || PyList_Check(entry.get())) || PySequence_Size(entry.get()) != 2)
      continue;
    Ref old_key = index(entry.get(), 0);
    int same = PyObject_RichCompareBool(old_key.get(), stat_keys[i].get(), Py_EQ);
    if (same < 0) throw PythonError();
    if (same) {
      outcomes[i].hit = true;
      // The cached record may be None, which marks a file found to have no web content.
      outcomes[i].record = index(entry.get(), 1);
    }
  }

  // Read and analyse the changed files; an error other than an OS error ends
  // the scan after the records analysed before it were stored.
  std::exception_ptr failure;
  // The C++ exception is held back so that the GIL can be retaken and finished work stored first.
  // The returned index counts the completed candidates: a throw at index 3 gives 3, and outcomes 0
  // to 2 are complete. Only native data is used in here.
  size_t done = py::without_gil([&] {
    size_t i = 0;
    try {
      for (; i < cands.size(); ++i) {
        if (outcomes[i].hit) continue;
        std::string bytes;
        if (!read_file_bytes(cands[i].fs_path, bytes)) {
          outcomes[i].failed = true;
          continue;
        }
        outcomes[i].fresh = analyze_file(cands[i].rel, decode_file_text(bytes));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    return i;
  });

  Ref files = new_dict();
  HostFiles host;
  std::vector<std::pair<PyObject*, size_t>> fresh_records;  // host record -> outcome index
  std::unordered_set<std::string> present;
  for (size_t i = 0; i < done; ++i) {
    Outcome& o = outcomes[i];
    // A file that could not be read is not marked present, so the pruning below also drops its
    // cache entry.
    if (o.failed) continue;
    Ref record;
    if (o.hit) {
      record = o.record;
    } else {
      // A file without web content is stored as None, so it is a hit next time instead of being
      // analysed again.
      record = o.fresh ? check(py::to_python(*o.fresh)) : Ref::borrow(Py_None);
      if (cache) {
        Ref entry = check(PyTuple_Pack(2, stat_keys[i].get(), record.get()));
        if (PyObject_SetItem(cache, rels[i].get(), entry.get()) < 0) throw PythonError();
      }
      // The pointer serves as an identity key for matching records later and owns nothing.
      if (o.fresh) fresh_records.emplace_back(record.get(), i);
    }
    present.insert(cands[i].rel);
    if (record.get() != Py_None) {
      Ref key = item(record.get(), "path");
      if (PyDict_SetItem(files.get(), key.get(), record.get()) < 0) throw PythonError();
    }
  }
  // Rethrown after the completed records reach the cache but before pruning, so entries for files
  // not yet visited survive a failed scan.
  if (failure) std::rethrow_exception(failure);

  if (cache) {
    // The keys come as a separate list, so entries can be deleted from the cache while looping.
    // Keys that are not str are removed as well.
    Ref keys = check(PyMapping_Keys(cache));
    Py_ssize_t n = PyList_GET_SIZE(keys.get());
    for (Py_ssize_t k = 0; k < n; ++k) {
      PyObject* key = PyList_GET_ITEM(keys.get(), k);
      bool keep = PyUnicode_Check(key) && present.count(py::str_utf8(key));
      if (!keep && PyObject_DelItem(cache, key) < 0) throw PythonError();
    }
  }

  // The native copies: new records are moved in, cached ones read back.
  std::unordered_map<PyObject*, size_t> fresh_by_obj(fresh_records.begin(), fresh_records.end());
  PyObject *key, *record;
  Py_ssize_t pos = 0;
  // The dict may not gain or lose keys during this walk, and host.add() leaves it alone. Walking
  // `files` itself puts the native copies in the same order as the host mapping.
  while (PyDict_Next(files.get(), &pos, &key, &record)) {
    auto it = fresh_by_obj.find(record);
    if (it != fresh_by_obj.end()) {
      host.add(key, record, std::move(outcomes[it->second].fresh));
      // The native value has just been moved out, so the entry is removed to prevent a second use.
      fresh_by_obj.erase(it);
    } else {
      host.add(key, record);
    }
  }
  std::vector<AnchorCard> cards = py::without_gil([&] {
    compute_cascades(host.files());
    return build_anchors(host.files());
  });
  // This must come before the cards are built, because they pick up each effective mapping from
  // the host element.
  host.write_effectives();
  Ref anchors = check(host.anchors_to_python(cards));

  Ref out = new_dict();
  set(out.get(), "schema", str("pagehook/1"));
  set(out.get(), "root", root_text);
  set(out.get(), "files", files);
  set(out.get(), "anchors", anchors);
  return out.release();
}

}  // namespace sorvo::pagehook
