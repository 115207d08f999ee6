// Host views of the index's derived tables, made on first access: the same
// ids, records and lists the typed tables point at.
#include <algorithm>
#include <unordered_map>

#include "colloquy/index/code_index.h"

namespace sorvo::colloquy::index {

namespace {

// Builds Python dicts, lists and sets from the index's typed tables, one per table name.
// table_view looks in ix.views first; on a miss build_view picks the table by name and the
// finished view is stored for later calls. id_lists, row_lists and ordered cover the tables of
// common shape, while unlisted_calls and files_meta assemble records of their own. An unknown name
// raises AttributeError and stores nothing.
Ref id_lists(const CodeIndex& ix, const IdLists& t) {
  Ref d = new_dict();
  for (Id k : t.keys) {
    Ref l = new_list();
    for (Id v : t.get(k)) lappend(l.get(), ix.id_str(v));
    dset(d.get(), ix.id_str(k).get(), l);
  }
  return d;
}

// Keys are ids, but the values are positions in ix.refs, so they must not go through id_str. The
// lists hold the row objects themselves.
Ref row_lists(const CodeIndex& ix, const IdLists& t) {
  Ref d = new_dict();
  for (Id k : t.keys) {
    Ref l = new_list();
    for (int32_t v : t.get(k)) lappend(l.get(), ix.refs[static_cast<size_t>(v)].obj);
    dset(d.get(), ix.id_str(k).get(), l);
  }
  return d;
}

// A dict keeps insertion order, so the view follows the order of t.items.
Ref ordered(const OrderedRefs& t) {
  Ref d = new_dict();
  for (const auto& [k, v] : t.items) dset(d.get(), pstr(k).get(), v);
  return d;
}

Ref unlisted_calls(const CodeIndex& ix) {
  Ref d = new_dict();
  for (const ScopeCalls& sc : ix.ext) {
    for (const ExtCall& e : sc.calls) {
      // A file whose calls are all settled gets no key, so an empty dict means no unresolved calls
      // anywhere. list_unresolved_calls depends on that.
      if (!e.unresolved) continue;
      PyObject* c = e.obj.get();
      Ref r = new_dict();
      PyObject* supposed = dget(c, SORVO_KEY("supposed"));
      // A recorded "supposed" wins; otherwise one is derived from the call's name. With the
      // "unrecorded" reason below, both keys are present in every entry, whereas "candidates"
      // appears only when recorded.
      dset(r.get(), SORVO_KEY("supposed"), supposed ? Ref::borrow(supposed) : pstr(dots_to_colons(e.name)));
      dset(r.get(), SORVO_KEY("in"), sc.scope_obj);
      dcopy(r.get(), c, SORVO_KEY("line"));
      PyObject* reason = dget(c, SORVO_KEY("reason"));
      dset(r.get(), SORVO_KEY("reason"), reason ? Ref::borrow(reason) : pstr("unrecorded"));
      if (PyObject* cands = dget(c, SORVO_KEY("candidates"))) dset(r.get(), SORVO_KEY("candidates"), cands);
      // The text before the first "::" is the file: "a/m.py::C::f" is filed under "a/m.py". A
      // scope without "::" is its own key.
      Ref path = pstr(sc.scope.substr(0, sc.scope.find("::")));
      PyObject* l = dget(d.get(), path.get());
      if (!l) {
        Ref fresh = new_list();
        dset(d.get(), path.get(), fresh);
        // l is a borrowed pointer and fresh ends with this block; the list stays alive because the
        // dict holds it.
        l = fresh.get();
      }
      lappend(l, r);
    }
  }
  return d;
}

Ref files_meta(const CodeIndex& ix) {
  // Gives the loop below a lookup by path. The pointers are borrowed from ix.module_defs, and if a
  // path occurs twice the later one counts.
  std::unordered_map<std::string, PyObject*> defs_by_path;
  for (const auto& [path, names] : ix.module_defs) defs_by_path[path] = names.get();
  Ref l = new_list();
  for (const FileRec& f : ix.files) {
    PyObject* rec = f.rec.get();
    Ref m = new_dict();
    dset(m.get(), SORVO_KEY("path"), f.path_obj);
    dcopy(m.get(), rec, SORVO_KEY("language"));
    dcopy(m.get(), rec, SORVO_KEY("line_count"));
    if (PyObject* doc = dget(rec, SORVO_KEY("docstring"))) dset(m.get(), SORVO_KEY("docstring"), doc);
    // Top-level symbols are the children of the file's module node, whose id is the path plus
    // "::<module>". Without children there is no "symbols" key.
    const auto& top = ix.children_of.get(ix.find_id(f.path + "::<module>"));
    if (!top.empty()) {
      Ref syms = new_list();
      for (Id c : top) {
        const Node& n = ix.nodes[static_cast<size_t>(c)];
        Ref s = new_dict();
        dset(s.get(), SORVO_KEY("id"), n.id_obj);
        dset(s.get(), SORVO_KEY("symbolKind"), n.kind_obj ? n.kind_obj.get() : Py_None);
        dset(s.get(), SORVO_KEY("line_span"), pstr(span_text(ix, c)));
        lappend(syms.get(), s);
      }
      dset(m.get(), SORVO_KEY("symbols"), syms);
    }
    auto dp = defs_by_path.find(f.path);
    if (dp != defs_by_path.end() && PyDict_Size(dp->second) > 0) {
      Ref keys = own(PyDict_Keys(dp->second));
      std::vector<std::pair<std::string, PyObject*>> names;
      // names borrows its objects from keys, so keys must live until the constants are appended.
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject* k = PyList_GET_ITEM(keys.get(), i);
        names.emplace_back(utf8(k), k);
      }
      // Sorts by the names' UTF-8 text, so the list does not depend on the order in which the dict
      // was filled.
      std::stable_sort(names.begin(), names.end(), [](auto& a, auto& b) { return a.first < b.first; });
      Ref cl = new_list();
      for (auto& [s, k] : names) lappend(cl.get(), k);
      dset(m.get(), SORVO_KEY("constants"), cl);
    }
    lappend(l.get(), m);
  }
  return l;
}

Ref build_view(const CodeIndex& ix, std::string_view name) {
  if (name == "skims_full") {
    Ref d = new_dict();
    // Outlines stored as strings are used directly; other values are converted to Python objects.
    for (const auto& [scope, outline] : ix.skims)
      dset(d.get(), pstr(scope).get(),
           outline.is_string() ? pstr(outline.as_string()) : own(py::to_python(outline)));
    return d;
  }
  if (name == "imports_by_file") return ordered(ix.imports_by_file);
  if (name == "callers_of") return id_lists(ix, ix.callers_of);
  if (name == "callees_of") return id_lists(ix, ix.callees_of);
  if (name == "edge_sites") {
    Ref d = new_dict();
    for (auto [a, b] : ix.edge_pairs) {
      // The key is the ordered pair of ids, so (a, b) and (b, a) are separate entries. The tuple
      // takes its own references, so the temporary strings may go.
      Ref key = own(PyTuple_Pack(2, ix.id_str(a).get(), ix.id_str(b).get()));
      dset(d.get(), key.get(), ix.sites_of(a, b));
    }
    return d;
  }
  if (name == "candidates_by_caller") {
    Ref d = new_dict();
    for (Id k : ix.candidates_by_caller.keys) {
      Ref l = new_list();
      // These values are positions in ix.cands, not ids.
      for (int32_t v : ix.candidates_by_caller.get(k)) lappend(l.get(), ix.cands[static_cast<size_t>(v)].obj);
      dset(d.get(), ix.id_str(k).get(), l);
    }
    return d;
  }
  if (name == "candidate_callers_of") return id_lists(ix, ix.candidate_callers_of);
  if (name == "bases_of") return id_lists(ix, ix.bases_of);
  if (name == "subclasses_of") return id_lists(ix, ix.subclasses_of);
  if (name == "referenced_by") return row_lists(ix, ix.referenced_by);
  if (name == "references_out") return row_lists(ix, ix.references_out);
  if (name == "children_of") return id_lists(ix, ix.children_of);
  if (name == "overridden_by") return id_lists(ix, ix.overridden_by);
  if (name == "dispatch_bases_of") return id_lists(ix, ix.dispatch_bases_of);
  if (name == "dispatch_hubs") {
    Ref s = own(PySet_New(nullptr));
    for (Id h : ix.dispatch_hubs)
      if (PySet_Add(s.get(), ix.id_str(h).get()) < 0) throw PythonError();
    return s;
  }
  if (name == "dispatch_callers_of") return id_lists(ix, ix.dispatch_callers_of);
  if (name == "dispatch_callees_of") return id_lists(ix, ix.dispatch_callees_of);
  if (name == "unlisted_calls") return unlisted_calls(ix);
  if (name == "module_defs") {
    Ref d = new_dict();
    for (const auto& [path, names] : ix.module_defs) dset(d.get(), pstr(path).get(), names);
    return d;
  }
  if (name == "bindings") {
    Ref d = new_dict();
    // The dict is keyed by bid, so a repeated bid would leave only the last record.
    for (const Binding& b : ix.bindings) {
      Ref r = new_dict();
      dset(r.get(), SORVO_KEY("scope"), b.scope_obj);
      dset(r.get(), SORVO_KEY("name"), b.name_obj);
      dset(r.get(), SORVO_KEY("seq"), b.seq);
      dset(d.get(), pstr(b.bid).get(), r);
    }
    return d;
  }
  if (name == "binding_names") {
    Ref d = new_dict();
    // Iterates the key vector, which fixes the order of the view, and uses the map only for
    // lookup. at() throws if a key has no entry there.
    for (const std::string& k : ix.binding_name_keys) {
      Ref l = new_list();
      for (size_t b : ix.binding_names.at(k)) lappend(l.get(), pstr(ix.bindings[b].bid));
      dset(d.get(), pstr(k).get(), l);
    }
    return d;
  }
  if (name == "file_lines") return ordered(ix.file_lines);
  if (name == "file_language") return ordered(ix.file_language);
  if (name == "files_meta") return files_meta(ix);
  if (name == "module_id_by_path") {
    Ref d = new_dict();
    for (const std::string& k : ix.module_keys) dset(d.get(), pstr(k).get(), ix.id_str(ix.module_id_by_path.at(k)));
    return d;
  }
  if (name == "mention_index") return mention_to_py(ix, ix.mention);
  // The name is copied because a string_view need not end in a null byte, which the %s format
  // relies on.
  PyErr_Format(PyExc_AttributeError, "no table %.100s", std::string(name).c_str());
  throw PythonError();
}

}  // namespace

// A view is built once and then shared: later calls return the same object, so callers must not
// modify it, and changes made to the typed tables afterwards do not appear in it.
Ref table_view(const CodeIndex& ix, std::string_view name) {
  std::string key(name);
  auto it = ix.views.find(key);
  if (it != ix.views.end()) return it->second;
  // Built before it is stored, so a build that throws leaves no entry and the next call tries
  // again.
  Ref v = build_view(ix, name);
  ix.views.emplace(key, v);
  return v;
}

}  // namespace sorvo::colloquy::index
