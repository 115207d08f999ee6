/*
 * Converts the parse cache to a record that JSON can hold, and back. JSON has no tuples or sets
 * and its object keys are strings, so packing turns tuple-keyed maps into rows and sets and tuples
 * into lists, and unpacking reverses each change by position and name. The two halves must
 * therefore change together, along with INCREMENTAL_CACHE_VERSION. Packing is lenient about absent
 * members and fills in empty dicts, while unpacking demands each member that packing writes and
 * gives up on the whole record if one is missing.
 */
#include "colloquy/freshness/packed_cache.h"

#include "colloquy/freshness/guard.h"
#include "colloquy/freshness/py_help.h"

namespace sorvo::freshness {

namespace {

// ---- packing ----------------------------------------------------------------

// d[key] when present and not None, else a new empty dict.
Ref member_or_empty(PyObject* d, const char* key) {
  // A d that is not a dict counts as one without the member, so a cache lacking a usable v2state
  // packs as empty tables.
  PyObject* v = PyDict_Check(d) ? dict_get(d, key) : nullptr;
  if (!v || v == Py_None) return check(PyDict_New());
  return Ref::borrow(v);
}

template <class Each>
void each_entry(PyObject* d, Each&& each) {
  if (!PyDict_Check(d)) {
    PyErr_Format(PyExc_TypeError, "expected a dict in the parse cache, not %.100s", Py_TYPE(d)->tp_name);
    throw PythonError();
  }
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(d, &pos, &k, &v)) {
    // PyDict_Next lends its pointers, so both are held while the callback runs Python code. The
    // callback must not add or remove entries of d, which would break the iteration.
    Ref kk = Ref::borrow(k), vv = Ref::borrow(v);
    each(kk.get(), vv.get());
  }
}

template <class Fn>
Ref map_values(PyObject* d, Fn&& fn) {
  // The keys are kept as they are and the result is a new dict, so the live cache is not modified
  // by packing.
  Ref out = check(PyDict_New());
  each_entry(d, [&](PyObject* k, PyObject* v) { dict_set(out.get(), k, fn(v).get()); });
  return out;
}

Ref as_list(PyObject* v) { return check(PySequence_List(v)); }

// Sets have no stable order, so sorting gives equal sets the same record. The members must be
// comparable with each other, or the sort raises TypeError.
Ref sorted_list(PyObject* v) {
  Ref l = as_list(v);
  check_rc(PyList_Sort(l.get()));
  return l;
}

bool is_set(PyObject* v) { return PySet_Check(v) || PyFrozenSet_Check(v); }

// The members of a fixed-length key, checked for its length.
Ref key_items(PyObject* key, Py_ssize_t n) {
  Ref seq = check(PySequence_Fast(key, "a table key must be a sequence"));
  // Checked before anyone indexes the items, because the PySequence_Fast macros do no bounds
  // checks of their own.
  if (PySequence_Fast_GET_SIZE(seq.get()) != n) {
    PyErr_Format(PyExc_ValueError, "a table key must have %zd members", n);
    throw PythonError();
  }
  return seq;
}

// Rows [k0, .., kn-1, value] of a tuple-keyed map, in its order.
Ref key_rows(PyObject* table, Py_ssize_t n) {
  // With n = 2, the entry {("a", "b"): 5} becomes the row ["a", "b", 5]; restore_rows splits it
  // again at the same n.
  Ref rows = check(PyList_New(0));
  each_entry(table, [&](PyObject* k, PyObject* v) {
    Ref items = key_items(k, n);
    Ref row = check(PyList_New(n + 1));
    // PyList_SET_ITEM takes over a reference, while the items are only borrowed from the key, so
    // each one needs a new reference first.
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(row.get(), i, Py_NewRef(PySequence_Fast_GET_ITEM(items.get(), i)));
    PyList_SET_ITEM(row.get(), n, Py_NewRef(v));
    check_rc(PyList_Append(rows.get(), row.get()));
  });
  return rows;
}

// The key lengths 2 for edges and 3 for refs must agree with those in restore_fragment. The other
// three members are stored unchanged.
Ref pack_fragment(PyObject* f) {
  Ref out = check(PyDict_New());
  Ref frag = PyDict_Check(f) ? Ref::borrow(f) : check(PyDict_New());
  dict_set(out.get(), "edges", key_rows(member_or_empty(frag.get(), "edges").get(), 2).get());
  dict_set(out.get(), "refs", key_rows(member_or_empty(frag.get(), "refs").get(), 3).get());
  for (const char* k : {"external", "defs", "flow"}) dict_set(out.get(), k, member_or_empty(frag.get(), k).get());
  return out;
}

Ref pack_meta(PyObject* m) {
  // Sets are recognised by type here but restored by name in restore_meta, so a new set-valued
  // member must be added to the list there or it comes back as a list.
  return map_values(m, [](PyObject* v) { return is_set(v) ? sorted_list(v) : Ref::borrow(v); });
}

Ref pack_ancestry(PyObject* v) {
  // The value is a pair of an id set and a map of pairs: ({2, 1}, {"C": (x, y)}) becomes [[1, 2],
  // {"C": [x, y]}].
  Ref seq = key_items(v, 2);
  Ref classes = map_values(PySequence_Fast_GET_ITEM(seq.get(), 1), [](PyObject* pair) {
    Ref items = key_items(pair, 2);
    return check(Py_BuildValue("[OO]", PySequence_Fast_GET_ITEM(items.get(), 0), PySequence_Fast_GET_ITEM(items.get(), 1)));
  });
  Ref ids = sorted_list(PySequence_Fast_GET_ITEM(seq.get(), 0));
  return check(Py_BuildValue("[OO]", ids.get(), classes.get()));
}

Ref pack(PyObject* cache) {
  if (!PyDict_Check(cache)) {
    PyErr_Format(PyExc_TypeError, "the parse cache must be a dict, not %.100s", Py_TYPE(cache)->tp_name);
    throw PythonError();
  }
  Ref state = member_or_empty(cache, "v2state");
  Ref out = check(PyDict_New());
  dict_set(out.get(), "cache_version", check(PyLong_FromLong(INCREMENTAL_CACHE_VERSION)).get());
  dict_set(out.get(), "results", member_or_empty(cache, "results").get());
  dict_set(out.get(), "sig", map_values(member_or_empty(cache, "sig").get(), as_list).get());
  dict_set(out.get(), "unindexed", member_or_empty(cache, "unindexed").get());
  Ref st = check(PyDict_New());
  dict_set(st.get(), "meta", map_values(member_or_empty(state.get(), "meta").get(), pack_meta).get());
  dict_set(st.get(), "frag", map_values(member_or_empty(state.get(), "frag").get(), pack_fragment).get());
  dict_set(st.get(), "post", member_or_empty(state.get(), "post").get());
  // Each value is a sequence of sequences, so both levels are turned into lists here and both back
  // into tuples on unpacking.
  dict_set(st.get(), "import_sig", map_values(member_or_empty(state.get(), "import_sig").get(), [](PyObject* v) {
             Ref outer = check(PyList_New(0));
             for_each_item(v, [&](PyObject* entry) { check_rc(PyList_Append(outer.get(), as_list(entry).get())); });
             return outer;
           }).get());
  dict_set(st.get(), "ancestry_raw", map_values(member_or_empty(state.get(), "ancestry_raw").get(), pack_ancestry).get());
  dict_set(st.get(), "instance_frag", member_or_empty(state.get(), "instance_frag").get());
  dict_set(st.get(), "class_bases_prev", map_values(member_or_empty(state.get(), "class_bases_prev").get(), as_list).get());
  dict_set(st.get(), "sig2", map_values(member_or_empty(state.get(), "sig2").get(), as_list).get());
  dict_set(out.get(), "v2state", st.get());
  return out;
}

// ---- unpacking --------------------------------------------------------------

struct Misfit {};

// The need_ helpers return the borrowed pointer they were given, or throw Misfit without setting a
// Python error, so that unpacking can end in None with nothing to clear.
PyObject* need_dict(PyObject* v) {
  if (!v || !PyDict_Check(v)) throw Misfit{};
  return v;
}
// The default of -1 accepts a list of whatever length.
PyObject* need_list(PyObject* v, Py_ssize_t len = -1) {
  if (!v || !PyList_Check(v)) throw Misfit{};
  if (len >= 0 && PyList_GET_SIZE(v) != len) throw Misfit{};
  return v;
}
// A missing member is a misfit, but a stored None passes here and is left for the type check that
// follows.
PyObject* need_key(PyObject* d, const char* key) {
  PyObject* v = dict_get(d, key);
  if (!v) throw Misfit{};
  return v;
}
PyObject* need_dict_member(PyObject* d, const char* key) { return need_dict(need_key(d, key)); }

Ref tuple_of(PyObject* v) { return check(PyList_AsTuple(need_list(v))); }
Ref set_of(PyObject* v) { return check(PySet_New(need_list(v))); }

template <class Fn>
Ref restore_values(PyObject* d, Fn&& fn) {
  // fn runs on borrowed values, which stay alive because the record still holds them.
  Ref out = check(PyDict_New());
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(need_dict(d), &pos, &k, &v)) dict_set(out.get(), k, fn(v).get());
  return out;
}

// Rows [k0, .., kn-1, value] back into a tuple-keyed map; a repeated key
// keeps its last row.
Ref restore_rows(PyObject* rows, Py_ssize_t n) {
  Ref out = check(PyDict_New());
  need_list(rows);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows); ++i) {
    // A row of the wrong length rejects the record, as the split between key and value would
    // otherwise fall in the wrong place.
    PyObject* row = need_list(PyList_GET_ITEM(rows, i), n + 1);
    // Slicing a list yields a list, which cannot be a dict key, hence the second step to a tuple.
    Ref key = check(PyList_GetSlice(row, 0, n));
    Ref tkey = check(PyList_AsTuple(key.get()));
    dict_set(out.get(), tkey.get(), PyList_GET_ITEM(row, n));
  }
  return out;
}

Ref restore_fragment(PyObject* f) {
  need_dict(f);
  Ref out = check(PyDict_New());
  dict_set(out.get(), "edges", restore_rows(need_key(f, "edges"), 2).get());
  dict_set(out.get(), "refs", restore_rows(need_key(f, "refs"), 3).get());
  for (const char* k : {"external", "defs", "flow"}) dict_set(out.get(), k, need_dict_member(f, k));
  return out;
}

Ref restore_meta(PyObject* m) {
  // Works on a copy, so replacing lists by sets does not alter the decoded record.
  Ref out = check(PyDict_Copy(need_dict(m)));
  // These members are optional: one that is absent stays absent, but one that is present must be a
  // list.
  for (const char* k : {"def_names", "member_names", "referenced"})
    if (PyObject* v = dict_get(m, k)) dict_set(out.get(), k, set_of(v).get());
  return out;
}

Ref restore_ancestry(PyObject* v) {
  need_list(v, 2);
  Ref ids = set_of(PyList_GET_ITEM(v, 0));
  Ref classes = restore_values(PyList_GET_ITEM(v, 1), [](PyObject* pair) {
    need_list(pair, 2);
    return check(PyTuple_Pack(2, PyList_GET_ITEM(pair, 0), PyList_GET_ITEM(pair, 1)));
  });
  return check(PyTuple_Pack(2, ids.get(), classes.get()));
}

Ref unpack(PyObject* data) {
  need_dict(data);
  PyObject* version = dict_get(data, "cache_version");
  if (!version) throw Misfit{};
  Ref want = check(PyLong_FromLong(INCREMENTAL_CACHE_VERSION));
  // Compared before the other members are looked at, so a record of another version is turned away
  // whatever its layout.
  int same = PyObject_RichCompareBool(version, want.get(), Py_EQ);
  if (same < 0) throw PythonError();
  if (!same) throw Misfit{};
  // These four pointers are borrowed from data, which the caller keeps alive. Results and
  // unindexed go into the new cache as the same objects, not as copies.
  PyObject* results = need_dict_member(data, "results");
  PyObject* sig = need_dict_member(data, "sig");
  PyObject* unindexed = need_dict_member(data, "unindexed");
  PyObject* st = need_dict_member(data, "v2state");

  Ref state = check(PyDict_New());
  dict_set(state.get(), "meta", restore_values(need_key(st, "meta"), restore_meta).get());
  dict_set(state.get(), "frag", restore_values(need_key(st, "frag"), restore_fragment).get());
  dict_set(state.get(), "post", need_dict_member(st, "post"));
  dict_set(state.get(), "import_sig", restore_values(need_key(st, "import_sig"), [](PyObject* v) {
             need_list(v);
             // The slots start out empty and are filled by position. If an entry is not a list,
             // tuple_of throws and the partly filled tuple is released normally.
             Ref t = check(PyTuple_New(PyList_GET_SIZE(v)));
             for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i)
               PyTuple_SET_ITEM(t.get(), i, tuple_of(PyList_GET_ITEM(v, i)).release());
             return t;
           }).get());
  dict_set(state.get(), "ancestry_raw", restore_values(need_key(st, "ancestry_raw"), restore_ancestry).get());
  dict_set(state.get(), "instance_frag", need_dict_member(st, "instance_frag"));
  dict_set(state.get(), "class_bases_prev", restore_values(need_key(st, "class_bases_prev"), tuple_of).get());
  dict_set(state.get(), "sig2", restore_values(need_key(st, "sig2"), tuple_of).get());

  Ref out = check(PyDict_New());
  dict_set(out.get(), "results", results);
  dict_set(out.get(), "sig", restore_values(sig, tuple_of).get());
  dict_set(out.get(), "unindexed", unindexed);
  dict_set(out.get(), "v2state", state.get());
  return out;
}

}  // namespace

// Unlike unpacking, a cache of the wrong shape is an error for the caller here, not a None.
PyObject* pack_incremental_cache(PyObject* parse_cache) {
  return guarded([&] { return pack(parse_cache).release(); });
}

PyObject* unpack_incremental_cache(PyObject* data) {
  return guarded([&]() -> PyObject* {
    try {
      return unpack(data).release();
    } catch (const Misfit&) {
      Py_RETURN_NONE;
    } catch (const PythonError&) {
      // An unhashable key or the like: the record does not fit either.
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
      // The error has to be cleared before None is returned, since Python treats a result with an
      // error still set as a SystemError.
      PyErr_Clear();
      Py_RETURN_NONE;
    }
  });
}

}  // namespace sorvo::freshness
