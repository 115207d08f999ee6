// The web anchor map of the project, scanned once per index, and the three
// queries over it: which files carry web content, handles by fuzzy name, and
// one handle's card.
#include <algorithm>

#include "colloquy/index/inventory.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// Gets the anchor map from a cache on the index, building it at the first query, and answers each
// query by reading that shared map. Lookups go from strict to loose: a definition tries exact keys
// before lowercased names, while the search accepts substrings and ranks exact names first. Card
// and key pointers are borrowed from the map, so they stay good only while the index holds it and
// its dictionaries are not changed.
Ref str_of(PyObject* o) { return own(PyObject_Str(o)); }

Ref concat(std::string_view head, PyObject* tail) { return own(PyUnicode_Concat(pstr(head).get(), tail)); }

Ref one_key(PyObject* key, const Ref& text) {
  Ref d = new_dict();
  dset(d.get(), key, text);
  return d;
}

// The returned pointer is borrowed and outlives the local m because markup also stores the map in
// the index.
PyObject* anchors_of(CodeIndex& ix) {
  Ref m = markup(ix);
  return need_dict(dget(m.get(), SORVO_KEY("anchors")), "anchors");
}

// The text with every leading "#", ".", "[" and "]" removed.
std::string_view bare_handle(std::string_view s) { return text::lstrip_chars(s, "#.[]"); }

std::string lowered_name(PyObject* card) { return text::lower(utf8(dget(card, SORVO_KEY("name")))); }

// Puts a count where the card or file record holds a collection; a negative length means Python
// has raised an error, which is passed on.
Ref length_of(PyObject* rec, PyObject* key) {
  Py_ssize_t n = PyObject_Length(item(rec, key).get());
  if (n < 0) throw PythonError();
  return pint(n);
}

}  // namespace

Ref markup(CodeIndex& ix) {
  // Both null and None count as not scanned yet.
  if (ix.markup && ix.markup.get() != Py_None) return ix.markup;
  Ref built;
  // With no source root, empty dictionaries let the queries give their usual "nothing found"
  // answers without a scan.
  if (ix.source_root.get() == Py_None) {
    built = new_dict();
    dset(built.get(), SORVO_KEY("files"), new_dict());
    dset(built.get(), SORVO_KEY("anchors"), new_dict());
  } else {
    // Through the module's entry point, which runs the scan on a big stack.
    Ref scan = own(PyObject_GetAttrString(own(PyImport_ImportModule("pagehook")).get(), "analyze_directory"));
    built = own(PyObject_CallFunctionObjArgs(scan.get(), ix.source_root.get(), ix.markup_cache.get(), nullptr));
  }
  ix.markup = built;
  return built;
}

Ref markup_list_files(CodeIndex& ix) {
  Ref m = markup(ix);
  PyObject* files = need_dict(dget(m.get(), SORVO_KEY("files")), "files");
  PyObject* anchors = need_dict(dget(m.get(), SORVO_KEY("anchors")), "anchors");
  if (PyDict_Size(files) == 0)
    return one_key(SORVO_KEY("note"), pstr("no markup content (HTML/CSS/or templates embedded in code) found"));
  Ref out = new_dict();
  PyObject *path, *file;
  Py_ssize_t pos = 0;
  // PyDict_Next lends path and file and needs the dictionary to keep its size during the loop, so
  // rows go into a separate one.
  while (PyDict_Next(files, &pos, &path, &file)) {
    Ref r = new_dict();
    dset(r.get(), SORVO_KEY("source"), item(file, SORVO_KEY("source")));
    for (PyObject* k : {SORVO_KEY("elements"), SORVO_KEY("rules"), SORVO_KEY("js_refs")}) dset(r.get(), k, length_of(file, k));
    dset(out.get(), path, r);
  }
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("markup_files"), out);
  dset(d.get(), SORVO_KEY("total_anchors"), pint(PyDict_Size(anchors)));
  return d;
}

Ref markup_find_anchor(CodeIndex& ix, PyObject* query) {
  PyObject* anchors = anchors_of(ix);
  Ref q = str_of(query);
  // Handle marks and case are dropped from the query, so "#Nav" searches for "nav". A query of
  // marks alone becomes empty, which is a substring of every name and so matches every card.
  std::string needle = text::lower(bare_handle(utf8(q.get())));
  struct Hit {
    bool other_name;
    std::string key;
    PyObject* key_obj;
    PyObject* card;
  };
  std::vector<Hit> hits;
  PyObject *key, *card;
  Py_ssize_t pos = 0;
  while (PyDict_Next(anchors, &pos, &key, &card)) {
    std::string name = lowered_name(card), k = utf8(key);
    // The key is tested as well as the name, so a card can match through either.
    if (name.find(needle) == std::string::npos && text::lower(k).find(needle) == std::string::npos) continue;
    hits.push_back({name != needle, std::move(k), key, card});
  }
  if (hits.empty()) {
    Ref shown = own(PyObject_Repr(q.get()));
    return one_key(SORVO_KEY("note"), concat("no anchor matching ", shown.get()));
  }
  // Exact names come first, then key order. For "nav", a card named "nav" at ".nav" precedes one
  // named "navbar" at "#navbar", though "#" sorts before ".".
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.other_name != b.other_name ? !a.other_name : a.key < b.key;
  });
  Ref list = new_list();
  // Cutting to 30 after the sort means exact names are the last to be dropped.
  for (size_t i = 0; i < hits.size() && i < 30; ++i) {
    PyObject* c = hits[i].card;
    Ref r = new_dict();
    dset(r.get(), SORVO_KEY("key"), hits[i].key_obj);
    dset(r.get(), SORVO_KEY("kind"), item(c, SORVO_KEY("kind")));
    dset(r.get(), SORVO_KEY("name"), item(c, SORVO_KEY("name")));
    for (PyObject* k : {SORVO_KEY("declared"), SORVO_KEY("styled"), SORVO_KEY("grabbed")}) dset(r.get(), k, length_of(c, k));
    lappend(list.get(), r);
  }
  return one_key(SORVO_KEY("matches"), list);
}

Ref markup_get_definition(CodeIndex& ix, PyObject* name) {
  PyObject* anchors = anchors_of(ix);
  Ref raw = str_of(name);
  // A missing key and a failed lookup both give null; only the error check tells them apart.
  auto card_at = [&](PyObject* key) -> PyObject* {
    PyObject* c = PyDict_GetItemWithError(anchors, key);
    if (!c && PyErr_Occurred()) throw PythonError();
    return c;
  };
  if (PyObject* c = card_at(raw.get())) return Ref::borrow(c);
  // "[data-x]" loses its leading bracket in bare_handle and its trailing one here, leaving
  // "data-x".
  std::string bare(text::rstrip_chars(bare_handle(utf8(raw.get())), "]"));
  // The order decides between handles sharing a name: a plain "nav" returns "#nav" even if ".nav"
  // exists, and no ambiguity is reported.
  for (const std::string& k : {"#" + bare, "." + bare, bare, "[" + bare + "]"})
    if (PyObject* c = card_at(pstr(k).get())) return Ref::borrow(c);
  std::string want = text::lower(bare);
  std::vector<std::pair<PyObject*, PyObject*>> same;
  PyObject *key, *card;
  Py_ssize_t pos = 0;
  // Reached only when no key matched exactly; here case is ignored, and a single card with that
  // name is enough to answer.
  while (PyDict_Next(anchors, &pos, &key, &card))
    if (lowered_name(card) == want) same.emplace_back(key, card);
  if (same.size() == 1) return Ref::borrow(same[0].second);
  if (same.empty()) {
    Ref shown = own(PyObject_Repr(raw.get()));
    Ref msg = own(PyUnicode_Concat(concat("no anchor matching ", shown.get()).get(), pstr(" -- try markup_find_anchor").get()));
    return one_key(SORVO_KEY("error"), msg);
  }
  Ref list = new_list();
  // Several cards share the name, so their keys are listed; asking again with one of them hits the
  // exact lookup above.
  for (auto [k, c] : same) {
    Ref r = new_dict();
    dset(r.get(), SORVO_KEY("key"), k);
    dset(r.get(), SORVO_KEY("kind"), item(c, SORVO_KEY("kind")));
    lappend(list.get(), r);
  }
  return one_key(SORVO_KEY("ambiguous"), list);
}

}  // namespace sorvo::colloquy::index
