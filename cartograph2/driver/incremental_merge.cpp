/*
 * Merges per-file fragments of five tables each into whole-project tables, and keeps the result so
 * that a small update need not merge everything again. refresh() drives all changes: it checks
 * that the kept tables belong to this walk, then tries patch(), then relink(), and falls back on
 * merge_all(). merge_all() sets up what the two cheaper paths depend on: owner counts, which tell
 * how many fragments hold a key, and runs, which laid end to end give a merged table's order. The
 * accessors only copy, so they need a successful refresh() before them.
 */
#include "cartograph2/driver/incremental_merge.h"

#include "cartograph2/driver/py_objects.h"

#include <algorithm>
#include <unordered_set>

namespace sorvo::cartograph2::pyincremental {

using namespace pyobj;

namespace {

// These values index kNames, the owner dicts and the runs alike, so their order must match that of
// kNames, and kTables must equal their number.
enum { kEdges, kRefs, kExternal, kDefs, kFlow };
constexpr const char* kNames[MergedTables::kTables] = {"edges", "refs", "external", "defs", "flow"};

Ref table_of(PyObject* fragment, int t) {
  Ref v = get_key(fragment, kNames[t]);
  // PyDict_GET_SIZE, used on these tables later, does no type check of its own. The returned Ref
  // keeps the table alive while its borrowed keys and values are in use.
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
  // A missing key counts as 0, which lets relinkable() tell a key new to the tables from one
  // already held.
  if (!n) return 0;
  long v = PyLong_AsLong(n);
  if (v == -1 && PyErr_Occurred()) throw PythonError();
  return v;
}

// A dict holds a key once, so each fragment adds at most one per key. A key held by two fragments
// ends at 2, which rules out both patching and relinking a file that holds it.
void count_owners(PyObject* owners, PyObject* table) {
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(table, &pos, &k, &v)) set_item(owners, k, Ref(check(PyLong_FromLong(count_of(owners, k) + 1))).get());
}

// Distinct line numbers, ascending.
Ref sorted_sites(PyObject* lines) {
  // The set drops repeats and the sort orders the rest: [7, 3, 7] gives [3, 7]. The fragment's own
  // list is left as it was.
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
  // PySequence_Fast_GET_ITEM does no bounds check, so the length is tested before the three reads
  // below.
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
      // The list is made here, not taken from the fragment, because entries of later files are
      // appended to it; a shared list would change the fragment itself.
      made = check(PyList_New(0));
      set_item(scope_map, name, made.get());
      list = made.get();
    }
    for_each_item(entries, [&](PyObject* e) { check_rc(PyList_Append(list, e)); });
  });
}

// A scope's merged definitions made from one fragment's.
Ref scope_map_of(PyObject* names) {
  Ref m = new_dict();
  add_defs(m.get(), names);
  return m;
}

// The edges row of an edge key and its sites.
Ref edge_row(const RowKeys& rk, PyObject* key, PyObject* sites) {
  auto [caller, callee] = pair_from(key, "an edge key");
  Ref row = new_dict();
  set_item(row.get(), rk.caller.get(), caller.get());
  set_item(row.get(), rk.callee.get(), callee.get());
  // The row points at the fragment's own sites object, not at a copy, which is why edges() copies
  // deeply before handing rows out.
  set_item(row.get(), rk.sites.get(), sites);
  return row;
}

// Runs each(table index, old table, new table) over the tables of every
// replaced fragment and its successor in `frag`; false at the first false.
template <class Each>
bool all_replaced_tables(const std::vector<PyObject*>& objs, PyObject* frag,
                         const std::vector<std::pair<size_t, Ref>>& replaced, Each&& each) {
  // With nothing replaced the result is true, so a refresh() of an unchanged walk takes the patch
  // path and changes nothing. relink() also uses this walk as a plain loop, with a callback that
  // returns true.
  for (const auto& [i, old] : replaced) {
    PyObject* now = require_item(frag, objs[i]);
    for (int t = 0; t < MergedTables::kTables; ++t) {
      Ref a = table_of(old.get(), t), b = table_of(now, t);
      if (!each(t, a.get(), b.get())) return false;
    }
  }
  return true;
}

}  // namespace

// A key held by several files keeps the place of the first file that brought it. For edges,
// references, external calls and flow the last file's value stands; for defs the lists of all
// files are joined in walk order.
void MergedTables::merge_all(const std::vector<PyObject*>& objs, PyObject* frag) {
  RowKeys rk;
  Tables next;
  Ref pairs = new_dict(), external = new_dict(), defs = new_dict(), flow = new_dict();
  next.triples = new_dict();
  Ref lines_by_triple = new_dict();
  for (Ref& o : next.owners) o = new_dict();
  std::vector<uint32_t> lens[kTables];  // per file, the keys it brought first
  std::vector<Ref> built;
  built.reserve(objs.size());
  auto size_of = [](const Ref& d) { return static_cast<uint32_t>(PyDict_GET_SIZE(d.get())); };
  for (PyObject* key : objs) {
    // A repeated key does not lengthen a dict, so its growth over one file is the number of keys
    // that file brought first. If one file holds x and y and the next y and z, the growths are 2
    // and 1. References have no runs, hence the zeros.
    const uint32_t before[kTables] = {size_of(pairs), 0, size_of(external), size_of(defs), size_of(flow)};
    PyObject* f = require_item(frag, key);
    built.push_back(Ref::borrow(f));
    Ref tables[kTables];
    for (int t = 0; t < kTables; ++t) {
      tables[t] = table_of(f, t);
      count_owners(next.owners[t].get(), tables[t].get());
    }
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(tables[kEdges].get(), &pos, &k, &v)) {
      // An edge seen before keeps its row and place, and this file's sites take the place of the
      // earlier ones.
      if (PyObject* row = dict_get(pairs.get(), k)) {
        set_item(row, rk.sites.get(), v);
        continue;
      }
      set_item(pairs.get(), k, edge_row(rk, k, v).get());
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
    const uint32_t after[kTables] = {size_of(pairs), 0, size_of(external), size_of(defs), size_of(flow)};
    for (int t = 0; t < kTables; ++t) lens[t].push_back(after[t] - before[t]);
  }
  for (int t : {kEdges, kExternal, kDefs, kFlow}) {
    PyObject* merged = (t == kEdges ? pairs : t == kExternal ? external : t == kDefs ? defs : flow).get();
    // One position runs through the merged dict across all files, so each run starts where the
    // previous one ended: with growths 2 and 1, the first file gets x and y, the second z. The
    // item for y carries the merged value, even where the second file supplied it.
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    next.runs[t].resize(objs.size());
    for (size_t i = 0; i < objs.size(); ++i) {
      Run& run = next.runs[t][i];
      run.reserve(lens[t][i]);
      for (uint32_t r = 0; r < lens[t][i]; ++r) {
        if (!PyDict_Next(merged, &pos, &k, &v)) throw ValueError("merged table shorter than its runs");
        run.push_back(Item{Ref::borrow(k), Ref::borrow(v)});
      }
    }
  }

  // references: sorted by (scope, symbol, kind), sites distinct ascending.
  Ref& triples = next.triples;
  Ref& references = next.references;
  references = check(PyList_New(0));
  Ref keys = check(PyDict_Keys(lines_by_triple.get()));
  // relink() searches this list by halving and pairs it with the rows by index, so both lists must
  // keep this order and the same length.
  check_rc(PyList_Sort(keys.get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* k = PyList_GET_ITEM(keys.get(), i);
    Ref row = reference_row(rk, k, require_item(lines_by_triple.get(), k));
    // The dict and the list share one row object. patch() finds a row through the dict and so
    // changes it in the list too, and relink() picks out the rows to drop by their address.
    set_item(triples.get(), k, row.get());
    check_rc(PyList_Append(references.get(), row.get()));
  }
  next.ref_keys = std::move(keys);

  // The kept tables are untouched until this point; everything above works on `next`.
  t_ = std::move(next);
  built_from_ = std::move(built);
  valid_ = true;
}

bool MergedTables::current(const std::vector<std::string>& texts, const std::vector<PyObject*>& objs, PyObject* frag,
                           const std::vector<std::pair<size_t, Ref>>& replaced) const {
  const size_t n = objs.size();
  // Runs and built_from_ are indexed by walk position, so the same keys in another order do not
  // count as the same walk.
  if (!valid_ || keys_ != texts || built_from_.size() != n) return false;
  std::vector<char> is_replaced(n, 0);
  for (const auto& [i, old] : replaced) {
    // A file with no earlier fragment arrives with a null `old` and forces a full merge, as does a
    // position listed twice or an old fragment other than the one merged.
    if (i >= n || !old || built_from_[i].get() != old.get() || is_replaced[i]) return false;
    is_replaced[i] = 1;
  }
  for (size_t i = 0; i < n; ++i) {
    PyObject* f = dict_get(frag, objs[i]);
    // Fragments are compared by identity, so a changed file must bring a new dict, not edit the
    // old one. built_from_ holds references, so an address cannot be reused by another fragment
    // meanwhile.
    if (!f || (!is_replaced[i] && f != built_from_[i].get())) return false;
  }
  return true;
}

bool MergedTables::patchable(const std::vector<PyObject*>& objs, PyObject* frag,
                             const std::vector<std::pair<size_t, Ref>>& replaced) const {
  // Each new fragment holds the old one's keys in the old order, and no
  // other fragment holds any of them: every merged entry keeps its place
  // and takes the new value.
  return all_replaced_tables(objs, frag, replaced, [&](int t, PyObject* a, PyObject* b) {
    // Equal sizes make the loop below end on both dicts together. Keys are compared pair by pair,
    // because patch() matches run items to new values by position alone.
    if (PyDict_GET_SIZE(a) != PyDict_GET_SIZE(b)) return false;
    Py_ssize_t pa = 0, pb = 0;
    PyObject *ka, *va, *kb, *vb;
    while (PyDict_Next(a, &pa, &ka, &va) && PyDict_Next(b, &pb, &kb, &vb)) {
      int same = PyObject_RichCompareBool(ka, kb, Py_EQ);
      if (same < 0) throw PythonError();
      // With a count of 2, the merged value also depends on another file, and this fragment alone
      // could not rebuild it.
      if (!same || count_of(t_.owners[t].get(), ka) != 1) return false;
    }
    return true;
  });
}

bool MergedTables::relinkable(const std::vector<PyObject*>& objs, PyObject* frag,
                              const std::vector<std::pair<size_t, Ref>>& replaced) const {
  // No other fragment holds an old or a new key of a replaced one: the other
  // files' runs stay as they are, and each replaced file's run is its new keys.
  return all_replaced_tables(objs, frag, replaced, [&](int t, PyObject* a, PyObject* b) {
    // An old key that another fragment also holds cannot just be dropped: that file would have to
    // supply it instead, perhaps at a later place in the order.
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(a, &pos, &k, &v))
      if (count_of(t_.owners[t].get(), k) != 1) return false;
    pos = 0;
    while (PyDict_Next(b, &pos, &k, &v)) {
      long c = count_of(t_.owners[t].get(), k);
      // A count of 0 means a key new to the tables. A count of 1 passes only if the key was in
      // this fragment's own old table; one that moved here from another file leads to a full
      // merge.
      if (c == 0) continue;
      int own = PyDict_Contains(a, k);
      if (own < 0) throw PythonError();
      if (c != 1 || !own) return false;
    }
    return true;
  });
}

void MergedTables::patch(size_t i, PyObject* f) {
  // The file's runs hold its fragment's keys in the fragment's order: each
  // entry takes its new value.
  RowKeys rk;
  Ref tables[kTables];
  // All five tables are fetched and checked before the first write.
  for (int t = 0; t < kTables; ++t) tables[t] = table_of(f, t);
  auto each_item = [&](int t, auto&& set) {
    Run& run = t_.runs[t][i];
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    for (Item& item : run) {
      if (!PyDict_Next(tables[t].get(), &pos, &k, &v)) throw ValueError("a patched fragment lost a key");
      set(item, v);
    }
  };
  // Caller and callee are the key itself, which has not changed, so only the sites need replacing.
  each_item(kEdges, [&](Item& item, PyObject* v) { set_item(item.value.get(), rk.sites.get(), v); });
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  // The keys are unchanged, so the sorted order still holds and only the sites of each row are
  // renewed.
  while (PyDict_Next(tables[kRefs].get(), &pos, &k, &v))
    set_item(require_item(t_.triples.get(), k), rk.sites.get(), sorted_sites(v).get());
  auto take = [](Item& item, PyObject* v) { item.value = Ref::borrow(v); };
  each_item(kExternal, take);
  // The scope map is made anew because the names inside a scope may differ even when the scope
  // keys do not.
  each_item(kDefs, [](Item& item, PyObject* names) { item.value = scope_map_of(names); });
  each_item(kFlow, take);
}

void MergedTables::relink(const std::vector<PyObject*>& objs, PyObject* frag,
                          const std::vector<std::pair<size_t, Ref>>& replaced) {
  RowKeys rk;
  // Each replaced file's runs made again from its new fragment; the other
  // files' runs stay as they are.
  auto run_of = [&](PyObject* fragment, int t, auto&& value_of) {
    Ref table = table_of(fragment, t);
    Run run;
    run.reserve(static_cast<size_t>(PyDict_GET_SIZE(table.get())));
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(table.get(), &pos, &k, &v)) run.push_back(Item{Ref::borrow(k), value_of(k, v)});
    return run;
  };
  auto same_value = [](PyObject*, PyObject* v) { return Ref::borrow(v); };
  auto row_of = [&](PyObject* k, PyObject* v) { return edge_row(rk, k, v); };
  auto scope_map = [](PyObject*, PyObject* names) { return scope_map_of(names); };
  std::vector<std::pair<size_t, PyObject*>> fresh;  // each replaced position's new fragment
  for (const auto& [i, old] : replaced) fresh.emplace_back(i, require_item(frag, objs[i]));
  for (const auto& [i, f] : fresh) {
    t_.runs[kEdges][i] = run_of(f, kEdges, row_of);
    t_.runs[kExternal][i] = run_of(f, kExternal, same_value);
    t_.runs[kDefs][i] = run_of(f, kDefs, scope_map);
    t_.runs[kFlow][i] = run_of(f, kFlow, same_value);
  }

  // References: the replaced files' rows out, their new rows in at their
  // places in key order. No kept row shares a key with a new one.
  PyObject* triples = t_.triples.get();
  // Rows to drop are known by address, which works only while the old list keeps them alive: a
  // freed row's address could be taken by a new row made below. So t_.references must not be
  // replaced before the lists are merged.
  std::unordered_set<PyObject*> gone;
  for (const auto& [i, old] : replaced) {
    Ref a = table_of(old.get(), kRefs);
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(a.get(), &pos, &k, &v)) {
      gone.insert(require_item(triples, k));  // the list still holds it
      // All old keys go before the first new one is set, so a key in both the old and the new
      // fragment ends up mapped to its new row.
      check_rc(PyDict_DelItem(triples, k));
    }
  }
  std::vector<std::pair<Ref, Ref>> added;  // (key, row)
  for (const auto& [i, f] : fresh) {
    Ref b = table_of(f, kRefs);
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(b.get(), &pos, &k, &v)) {
      Ref row = reference_row(rk, k, v);
      set_item(triples, k, row.get());
      added.emplace_back(Ref::borrow(k), std::move(row));
    }
  }
  auto less = [](PyObject* a, PyObject* b) {
    int r = PyObject_RichCompareBool(a, b, Py_LT);
    if (r < 0) throw PythonError();
    return r == 1;
  };
  std::sort(added.begin(), added.end(), [&](const auto& x, const auto& y) { return less(x.first.get(), y.first.get()); });
  PyObject* old_keys = t_.ref_keys.get();
  PyObject* old_rows = t_.references.get();
  const Py_ssize_t n_old = PyList_GET_SIZE(old_keys);
  std::vector<Py_ssize_t> at;  // each added row's place among the old ones
  for (const auto& [k, row] : added) {
    // The added keys are sorted, so each search can start where the last one ended. It finds the
    // first old key not less than the new one, with the keys about to go still counted.
    Py_ssize_t lo = at.empty() ? 0 : at.back(), hi = n_old;
    while (lo < hi) {
      Py_ssize_t mid = lo + (hi - lo) / 2;
      if (less(PyList_GET_ITEM(old_keys, mid), k.get())) lo = mid + 1;
      else hi = mid;
    }
    at.push_back(lo);
  }
  // Take old keys a, c, e, where c goes and b and a new c come in: both new places are 1, and the
  // length is 3 - 1 + 2 = 4.
  const Py_ssize_t n_new = n_old - static_cast<Py_ssize_t>(gone.size()) + static_cast<Py_ssize_t>(added.size());
  Ref keys = check(PyList_New(n_new));
  Ref references = check(PyList_New(n_new));
  Py_ssize_t out = 0;
  auto put = [&](PyObject* k, PyObject* row) {
    // PyList_SET_ITEM checks no bounds and takes over the reference it is given, hence this test
    // and the increments.
    if (out == n_new) throw ValueError("merged references out of step with their keys");
    Py_INCREF(k);
    PyList_SET_ITEM(keys.get(), out, k);
    Py_INCREF(row);
    PyList_SET_ITEM(references.get(), out, row);
    ++out;
  };
  size_t a = 0;
  // The loop goes one step past the last old row, so that new keys greater than every old one,
  // placed at n_old, are written too. New rows go before the old row at their place: the example
  // gives a, b, c, e, with the old c skipped.
  for (Py_ssize_t j = 0; j <= n_old; ++j) {
    for (; a < added.size() && at[a] == j; ++a) put(added[a].first.get(), added[a].second.get());
    if (j < n_old && !gone.contains(PyList_GET_ITEM(old_rows, j))) put(PyList_GET_ITEM(old_keys, j), PyList_GET_ITEM(old_rows, j));
  }
  // Too few rows would leave null slots at the end of both lists.
  if (out != n_new) throw ValueError("merged references out of step with their keys");
  t_.ref_keys = std::move(keys);
  t_.references = std::move(references);

  // Owners: the old keys held by the replaced fragment alone, the new ones now.
  Ref one = check(PyLong_FromLong(1));
  // Within a fragment the old keys are deleted before the new ones are set, so a key in both ends
  // at 1 instead of vanishing.
  all_replaced_tables(objs, frag, replaced, [&](int t, PyObject* a, PyObject* b) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(a, &pos, &k, &v)) check_rc(PyDict_DelItem(t_.owners[t].get(), k));
    pos = 0;
    while (PyDict_Next(b, &pos, &k, &v)) set_item(t_.owners[t].get(), k, one.get());
    return true;
  });

  // The next current() compares against these, so they must name the fragments the tables now
  // reflect.
  for (const auto& [i, f] : fresh) built_from_[i] = Ref::borrow(f);
}

void MergedTables::refresh(const std::vector<std::string>& texts, const std::vector<PyObject*>& objs, PyObject* frag,
                           const std::vector<std::pair<size_t, Ref>>& replaced) {
  patched_ = false;
  if (current(texts, objs, frag, replaced)) {
    try {
      // Whatever patchable() accepts, relinkable() would accept too, so the cheaper path has to be
      // tried first.
      if (patchable(objs, frag, replaced)) {
        for (const auto& [i, old] : replaced) {
          PyObject* now = require_item(frag, objs[i]);
          patch(i, now);
          built_from_[i] = Ref::borrow(now);
        }
        patched_ = true;
        return;
      }
      if (relinkable(objs, frag, replaced)) {
        relink(objs, frag, replaced);
        patched_ = true;
        return;
      }
    } catch (...) {
      valid_ = false;  // perhaps partly changed: merged again next time
      throw;
    }
  }
  // merge_all() sets the flag again only when it succeeds, so a throw here makes the next
  // refresh() merge in full.
  valid_ = false;
  merge_all(objs, frag);
  keys_ = texts;
}

Ref MergedTables::dict_of(const std::vector<Run>& runs) {
  Ref out = new_dict();
  DepthGuard guard;
  for (const Run& run : runs)
    for (const Item& item : run) set_item(out.get(), item.key.get(), Ref(deep_copy(item.value.get(), guard)).get());
  return out;
}

Ref MergedTables::edges() const {
  size_t n = 0;
  // The total is needed first, because PyList_SET_ITEM fills a list already made at its full
  // length.
  for (const Run& run : t_.runs[kEdges]) n += run.size();
  Ref out = check(PyList_New(static_cast<Py_ssize_t>(n)));
  DepthGuard guard;
  Py_ssize_t j = 0;
  for (const Run& run : t_.runs[kEdges])
    for (const Item& item : run) PyList_SET_ITEM(out.get(), j++, deep_copy(item.value.get(), guard));
  return out;
}
// Taken from the sorted list, since the runs for references stay empty.
Ref MergedTables::references() const { return copy_of(t_.references.get()); }
Ref MergedTables::external_calls() const { return dict_of(t_.runs[kExternal]); }
Ref MergedTables::defs() const { return dict_of(t_.runs[kDefs]); }
Ref MergedTables::flow() const { return dict_of(t_.runs[kFlow]); }

}  // namespace sorvo::cartograph2::pyincremental
