#include "cartograph2/driver/incremental_merge.h"

#include "cartograph2/driver/py_objects.h"

namespace sorvo::cartograph2::pyincremental {

using namespace pyobj;

namespace {

enum { kEdges, kRefs, kExternal, kDefs, kFlow };
constexpr const char* kNames[] = {"edges", "refs", "external", "defs", "flow"};

Ref table_of(PyObject* fragment, int t) {
  Ref v = get_key(fragment, kNames[t]);
  if (!PyDict_Check(v.get())) {
    PyErr_SetString(PyExc_TypeError, "a fragment table must be a dict");
    throw PythonError();
  }
  return v;
}

Ref new_dict() { return check(PyDict_New()); }

void set_item(PyObject* d, PyObject* k, PyObject* v) { check_rc(PyDict_SetItem(d, k, v)); }

long count_of(PyObject* owners, PyObject* key) {
  PyObject* n = dict_get(owners, key);
  if (!n) return 0;
  long v = PyLong_AsLong(n);
  if (v == -1 && PyErr_Occurred()) throw PythonError();
  return v;
}

void count_owners(PyObject* owners, PyObject* table) {
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(table, &pos, &k, &v)) set_item(owners, k, Ref(check(PyLong_FromLong(count_of(owners, k) + 1))).get());
}

// Distinct line numbers, ascending.
Ref sorted_sites(PyObject* lines) {
  Ref distinct = check(PySet_New(lines));
  Ref list = check(PySequence_List(distinct.get()));
  check_rc(PyList_Sort(list.get()));
  return list;
}

struct RowKeys {
  Ref caller = str("caller"), callee = str("callee"), sites = str("sites"), scope = str("scope"), symbol = str("symbol"),
      kind = str("kind");
};

Ref reference_row(const RowKeys& rk, PyObject* triple, PyObject* lines) {
  Ref seq = check(PySequence_Fast(triple, "a reference key"));
  if (PySequence_Fast_GET_SIZE(seq.get()) != 3) {
    PyErr_SetString(PyExc_ValueError, "a reference key must have three elements");
    throw PythonError();
  }
  Ref row = new_dict();
  set_item(row.get(), rk.scope.get(), PySequence_Fast_GET_ITEM(seq.get(), 0));
  set_item(row.get(), rk.symbol.get(), PySequence_Fast_GET_ITEM(seq.get(), 1));
  set_item(row.get(), rk.kind.get(), PySequence_Fast_GET_ITEM(seq.get(), 2));
  set_item(row.get(), rk.sites.get(), sorted_sites(lines).get());
  return row;
}

// Appends one fragment's definitions of a scope to the merged scope map: a
// name's list is created at its first occurrence, then extended.
void add_defs(PyObject* scope_map, PyObject* names) {
  for_each_mapping_item(names, [&](PyObject* name, PyObject* entries) {
    PyObject* list = dict_get(scope_map, name);
    Ref made;
    if (!list) {
      made = check(PyList_New(0));
      set_item(scope_map, name, made.get());
      list = made.get();
    }
    for_each_item(entries, [&](PyObject* e) { check_rc(PyList_Append(list, e)); });
  });
}

}  // namespace

void MergedTables::merge_all(const std::vector<PyObject*>& objs, PyObject* frag) {
  RowKeys rk;
  Ref pairs = new_dict(), lines_by_triple = new_dict(), external = new_dict(), defs = new_dict(), flow = new_dict();
  Ref owners[kTables];
  for (Ref& o : owners) o = new_dict();
  std::vector<Ref> built;
  built.reserve(objs.size());
  for (PyObject* key : objs) {
    PyObject* f = require_item(frag, key);
    built.push_back(Ref::borrow(f));
    Ref tables[kTables];
    for (int t = 0; t < kTables; ++t) {
      tables[t] = table_of(f, t);
      count_owners(owners[t].get(), tables[t].get());
    }
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(tables[kEdges].get(), &pos, &k, &v)) {
      if (PyObject* row = dict_get(pairs.get(), k)) {
        set_item(row, rk.sites.get(), v);
        continue;
      }
      auto [caller, callee] = pair_from(k, "an edge key");
      Ref row = new_dict();
      set_item(row.get(), rk.caller.get(), caller.get());
      set_item(row.get(), rk.callee.get(), callee.get());
      set_item(row.get(), rk.sites.get(), v);
      set_item(pairs.get(), k, row.get());
    }
    check_rc(PyDict_Update(lines_by_triple.get(), tables[kRefs].get()));
    check_rc(PyDict_Update(external.get(), tables[kExternal].get()));
    for_each_mapping_item(tables[kDefs].get(), [&](PyObject* scope, PyObject* names) {
      PyObject* have = dict_get(defs.get(), scope);
      Ref fresh;
      if (!have) {
        fresh = new_dict();
        set_item(defs.get(), scope, fresh.get());
        have = fresh.get();
      }
      add_defs(have, names);
    });
    check_rc(PyDict_Update(flow.get(), tables[kFlow].get()));
  }

  // references: sorted by (scope, symbol, kind), sites distinct ascending.
  Ref triples = new_dict(), references = check(PyList_New(0));
  Ref keys = check(PyDict_Keys(lines_by_triple.get()));
  check_rc(PyList_Sort(keys.get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* k = PyList_GET_ITEM(keys.get(), i);
    Ref row = reference_row(rk, k, require_item(lines_by_triple.get(), k));
    set_item(triples.get(), k, row.get());
    check_rc(PyList_Append(references.get(), row.get()));
  }

  edges_ = check(PyDict_Values(pairs.get()));
  pairs_ = std::move(pairs);
  triples_ = std::move(triples);
  references_ = std::move(references);
  external_ = std::move(external);
  defs_ = std::move(defs);
  flow_ = std::move(flow);
  for (int t = 0; t < kTables; ++t) owners_[t] = std::move(owners[t]);
  built_from_ = std::move(built);
}

bool MergedTables::patchable(const std::vector<std::string>& texts, const std::vector<PyObject*>& objs, PyObject* frag,
                             const std::vector<std::pair<size_t, Ref>>& replaced) const {
  const size_t n = objs.size();
  if (!edges_ || keys_ != texts || built_from_.size() != n) return false;
  std::vector<char> is_replaced(n, 0);
  for (const auto& [i, old] : replaced) {
    if (i >= n || !old || built_from_[i].get() != old.get() || is_replaced[i]) return false;
    is_replaced[i] = 1;
  }
  for (size_t i = 0; i < n; ++i) {
    PyObject* f = dict_get(frag, objs[i]);
    if (!f || (!is_replaced[i] && f != built_from_[i].get())) return false;
  }
  // Each new fragment holds the old one's keys in the old order, and no
  // other fragment holds any of them: every merged entry keeps its place
  // and takes the new value.
  for (const auto& [i, old] : replaced) {
    PyObject* now = require_item(frag, objs[i]);
    for (int t = 0; t < kTables; ++t) {
      Ref a = table_of(old.get(), t), b = table_of(now, t);
      if (PyDict_GET_SIZE(a.get()) != PyDict_GET_SIZE(b.get())) return false;
      Py_ssize_t pa = 0, pb = 0;
      PyObject *ka, *va, *kb, *vb;
      while (PyDict_Next(a.get(), &pa, &ka, &va) && PyDict_Next(b.get(), &pb, &kb, &vb)) {
        int same = PyObject_RichCompareBool(ka, kb, Py_EQ);
        if (same < 0) throw PythonError();
        if (!same || count_of(owners_[t].get(), ka) != 1) return false;
      }
    }
  }
  return true;
}

void MergedTables::patch(PyObject* f) {
  RowKeys rk;
  Ref tables[kTables];
  for (int t = 0; t < kTables; ++t) tables[t] = table_of(f, t);
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(tables[kEdges].get(), &pos, &k, &v)) set_item(require_item(pairs_.get(), k), rk.sites.get(), v);
  pos = 0;
  while (PyDict_Next(tables[kRefs].get(), &pos, &k, &v))
    set_item(require_item(triples_.get(), k), rk.sites.get(), sorted_sites(v).get());
  check_rc(PyDict_Update(external_.get(), tables[kExternal].get()));
  for_each_mapping_item(tables[kDefs].get(), [&](PyObject* scope, PyObject* names) {
    Ref scope_map = new_dict();
    add_defs(scope_map.get(), names);
    set_item(defs_.get(), scope, scope_map.get());
  });
  check_rc(PyDict_Update(flow_.get(), tables[kFlow].get()));
}

void MergedTables::refresh(const std::vector<std::string>& texts, const std::vector<PyObject*>& objs, PyObject* frag,
                           const std::vector<std::pair<size_t, Ref>>& replaced) {
  patched_ = false;
  if (patchable(texts, objs, frag, replaced)) {
    try {
      for (const auto& [i, old] : replaced) {
        PyObject* now = require_item(frag, objs[i]);
        patch(now);
        built_from_[i] = Ref::borrow(now);
      }
    } catch (...) {
      edges_ = Ref();  // partly patched: merged again next time
      throw;
    }
    patched_ = true;
    return;
  }
  edges_ = Ref();
  merge_all(objs, frag);
  keys_ = texts;
}

Ref MergedTables::edges() const { return copy_of(edges_.get()); }
Ref MergedTables::references() const { return copy_of(references_.get()); }
Ref MergedTables::external_calls() const { return copy_of(external_.get()); }
Ref MergedTables::defs() const { return copy_of(defs_.get()); }
Ref MergedTables::flow() const { return copy_of(flow_.get()); }

}  // namespace sorvo::cartograph2::pyincremental
