/*
 * Builds the project map for a session from parses that are kept between calls. stat_walk compares
 * file stamps with the cache, re-parses what moved and splits the tree into analysable files and
 * the rest. analyze_v1 then runs the whole-project passes, while analyze_v2 passes the changed and
 * deleted sets to the state under v2state; both end in add_inventory. They share results, sig and
 * unindexed, but the sig2 stamps belong to analyze_v2 alone. incremental_analyze chooses the path,
 * can compare the two outputs, and drops v2state before falling back to analyze_v1.
 */
#include "colloquy/freshness/reindex.h"

#include <errno.h>

#include <string>
#include <vector>

#include "cartograph2/driver/driver.h"
#include "cartograph2/driver/global_passes.h"
#include "cartograph2/driver/incremental_py.h"
#include "cartograph2/driver/py_driver.h"
#include "cartograph2/files/analyze_file.h"
#include "cartograph2/files/import_resolution.h"
#include "cartograph2/resolution/other_files.h"
#include "colloquy/freshness/cache_files.h"
#include "colloquy/freshness/guard.h"
#include "colloquy/freshness/live_walk.h"

namespace sorvo::freshness {

namespace {

namespace drv = cartograph2::driver;

// A dict member of the cache, created empty when absent.
PyObject* member_dict(PyObject* cache, const char* key, bool create) {
  // The result is borrowed: the cache's own reference keeps the dict alive, also for one created
  // here, so it is valid only while the cache holds that entry.
  PyObject* v = dict_get(cache, key);
  if (!v) {
    if (!create) {
      PyErr_SetString(PyExc_KeyError, key);
      throw PythonError();
    }
    Ref d = check(PyDict_New());
    dict_set(cache, key, d.get());
    v = d.get();
  }
  if (!PyDict_Check(v)) {
    PyErr_Format(PyExc_TypeError, "the parse cache's %s must be a dict, not %.100s", key, Py_TYPE(v)->tp_name);
    throw PythonError();
  }
  return v;
}

// stat_walk asks for results and sig without creating them, so a new cache has to start with both;
// otherwise the first walk would end in a KeyError.
Ref fresh_cache() {
  Ref c = check(PyDict_New());
  for (const char* k : {"results", "sig", "unindexed"}) dict_set(c.get(), k, check(PyDict_New()).get());
  return c;
}

PyObject* require_dict(PyObject* o) {
  if (!PyDict_Check(o)) {
    PyErr_Format(PyExc_TypeError, "the parse cache must be a dict, not %.100s", Py_TYPE(o)->tp_name);
    throw PythonError();
  }
  return o;
}

// What the stat walk hands the assembly.
struct Walked {
  Ref ordered = check(PyList_New(0));  // file keys of analysable files, walk order
  Ref other = check(PyList_New(0));    // root-relative paths of the rest
  Ref rows = check(PyList_New(0));     // their unindexed rows
};

// The fast path's share of the walk: its own stamps and the changed set.
struct FastTrack {
  // Both pointers are borrowed, and analyze_v2 keeps their owners alive during the walk. stat_walk
  // writes through them.
  PyObject* sig2;
  PyObject* changed;
};

void prune_unseen(PyObject* table, PyObject* sig, PyObject* seen) {
  // Works on a copy of the keys, because the loop deletes from the table it goes through.
  Ref keys = check(PyDict_Keys(table));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* k = PyList_GET_ITEM(keys.get(), i);
    int in = PySet_Contains(seen, k);
    if (in < 0) throw PythonError();
    if (in) continue;
    dict_discard(table, k);
    // The stamp goes together with the entry. If it stayed, a file that came back with the same
    // time and size would count as unchanged while having no parse.
    dict_discard(sig, k);
  }
}

// A failure to read a status that ends the run: anything but the file
// having vanished between the listing and its status call.
bool ends_walk(const WalkedFile& f) { return f.err && f.err != ENOENT && f.err != ENOTDIR; }

Walked stat_walk(PyObject* cache, const ResolvedRoot& root, const FastTrack* fast) {
  PyObject* results = member_dict(cache, "results", false);
  PyObject* sig = member_dict(cache, "sig", false);
  PyObject* unindexed = member_dict(cache, "unindexed", true);
  Walked w;
  Ref seen = check(PySet_New(nullptr));
  Ref ok = str("ok");

  // Listing and status calls first, then every file whose stamp moved is
  // classified in one batch on worker threads; the outcomes are recorded in
  // walk order below, as a file-by-file walk would record them.
  std::vector<WalkedFile> files;
  {
    LiveWalk walk(root.bytes);
    WalkedFile f;
    while (walk.next(f)) files.push_back(std::move(f));
  }
  // Runs parallel to files. Slots of vanished files, and those from a fatal error onwards, stay
  // empty and are not read below.
  std::vector<Ref> keys(files.size());
  std::vector<size_t> stale;
  std::vector<std::string> stale_paths;
  for (size_t i = 0; i < files.size(); ++i) {
    const WalkedFile& f = files[i];
    // Stops without throwing, so the files listed before the failing one are still classified and
    // recorded; the second loop throws on reaching the same file.
    if (ends_walk(f)) break;
    if (f.err) continue;
    keys[i] = fs_str(f.path);
    if (stamp_equals(dict_get(sig, keys[i].get()), f.mtime_ns, f.size)) continue;
    stale.push_back(i);
    stale_paths.push_back(f.path);
  }
  Ref outcomes = stale.empty() ? check(PyList_New(0))
                               : check(cartograph2::pydriver::classify_and_analyze_many(stale_paths, root.bytes));
  size_t next_stale = 0;

  for (size_t i = 0; i < files.size(); ++i) {
    const WalkedFile& f = files[i];
    if (f.err) {
      // Gone between the listing and the status call: not walked, so any
      // entry it had is pruned below as a deletion.
      if (!ends_walk(f)) continue;
      throw OsError(f.err, f.path);
    }
    PyObject* key = keys[i].get();
    check_rc(PySet_Add(seen.get(), key));
    Ref rel = fs_str(relative_to_root(f.path, root.bytes));
    Ref stamp;
    // Both loops go through files in ascending order, so one cursor pairs outcomes with files.
    // With stale = {2, 5}, outcome 0 belongs to file 2 and outcome 1 to file 5.
    if (next_stale < stale.size() && stale[next_stale] == i) {
      PyObject* outcome = PyList_GET_ITEM(outcomes.get(), static_cast<Py_ssize_t>(next_stale++));
      // The stamp was read before the file was analysed. If the file is written in between, the
      // next walk sees a different stamp and parses it again.
      stamp = stamp_tuple(f.mtime_ns, f.size);
      dict_set(sig, key, stamp.get());
      PyObject* status = PyTuple_GET_ITEM(outcome, 0);
      PyObject* payload = PyTuple_GET_ITEM(outcome, 1);
      int is_ok = PyObject_RichCompareBool(status, ok.get(), Py_EQ);
      if (is_ok < 0) throw PythonError();
      // A file lives in results or in unindexed, so recording it in one removes it from the other.
      if (is_ok) {
        dict_set(results, key, payload);
        dict_discard(unindexed, key);
      } else {
        dict_discard(results, key);
        Ref row = check(PyDict_New());
        dict_set(row.get(), "path", rel.get());
        dict_set(row.get(), "reason", status);
        if (truthy(payload)) dict_set(row.get(), "error", payload);
        dict_set(unindexed, key, row.get());
      }
    }
    // Asks the table and not the outcome, so unchanged files take this branch with their earlier
    // parse.
    if (dict_get(results, key)) {
      check_rc(PyList_Append(w.ordered.get(), key));
      // sig2 is compared separately because an analyze_v1 run may already have refreshed sig. The
      // file then looks unchanged there, yet analyze_v2 has not seen the new parse and must still
      // get it as changed.
      if (fast && !stamp_equals(dict_get(fast->sig2, key), f.mtime_ns, f.size)) {
        check_rc(PySet_Add(fast->changed, key));
        dict_set(fast->sig2, key, (stamp ? stamp : stamp_tuple(f.mtime_ns, f.size)).get());
      }
    } else {
      check_rc(PyList_Append(w.other.get(), rel.get()));
      PyObject* row = dict_get(unindexed, key);
      Ref made;
      // The stamp matched but neither table knows the file. The substitute row goes into this
      // run's output only and is not stored in the cache.
      if (!row) {
        made = check(PyDict_New());
        dict_set(made.get(), "path", rel.get());
        dict_set(made.get(), "reason", str("unrecorded").get());
        row = made.get();
      }
      check_rc(PyList_Append(w.rows.get(), row));
    }
  }
  // Runs only after a complete walk. Pruning after an aborted one would drop files that were
  // merely not reached.
  prune_unseen(results, sig, seen.get());
  prune_unseen(unindexed, sig, seen.get());
  return w;
}

Ref string_list(const std::vector<std::string>& items) {
  Ref l = check(PyList_New(0));
  for (const std::string& s : items) check_rc(PyList_Append(l.get(), str(s).get()));
  return l;
}

std::vector<std::string> texts_of(PyObject* list, std::vector<std::string> into = {}) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) into.push_back(py::str_utf8(PyList_GET_ITEM(list, i)));
  return into;
}

// The inventory keys both paths add, in their fixed order.
void add_inventory(PyObject* out, PyObject* session, const Walked& w, const ResolvedRoot& root) {
  // A None session gives a None index and a None prior, so the inventory then comes from this walk
  // alone.
  Ref index = attr_or_none(session, "index");
  Ref prior = attr_or_none(index.get(), "raw");
  PyObject* from_tree = nullptr;
  if (prior.get() != Py_None && truthy(prior.get())) {
    Ref flag(PyObject_CallMethod(prior.get(), "get", "s", "other_files_from_tree"));
    if (!flag) throw PythonError();
    // When the flag is set, the earlier artifact's other_files are merged with this walk's, and
    // the flag is set on the new artifact so that the next run does the same.
    if (truthy(flag.get())) from_tree = prior.get();
  }
  const size_t max = cartograph2::resolution::OTHER_FILES_MAX;
  if (from_tree) {
    std::vector<std::string> names;
    Ref kept(PyObject_CallMethod(from_tree, "get", "sO", "other_files", Py_None));
    if (!kept) throw PythonError();
    if (kept.get() != Py_None) {
      Ref marker = str("... (+");
      for_each_item(kept.get(), [&](PyObject* e) {
        // Entries that begin with this marker are not carried over as names; other_files_list gets
        // the remaining names together with the new ones.
        if (PyUnicode_Check(e) && PyUnicode_Tailmatch(e, marker.get(), 0, PY_SSIZE_T_MAX, -1) == 1) return;
        names.push_back(py::str_utf8(e));
      });
    }
    names = texts_of(w.other.get(), std::move(names));
    dict_set(out, "other_files", string_list(cartograph2::resolution::other_files_list(names)).get());
    dict_set(out, "other_files_from_tree", Py_True);
  } else if (PyList_GET_SIZE(w.other.get()) > 0) {
    dict_set(out, "other_files", string_list(cartograph2::resolution::other_files_list(texts_of(w.other.get()))).get());
  }
  const Py_ssize_t rows = PyList_GET_SIZE(w.rows.get());
  if (rows > 0) {
    dict_set(out, "unindexed", check(PyList_GetSlice(w.rows.get(), 0, static_cast<Py_ssize_t>(max))).get());
    // The total appears only when rows were cut off; exactly max rows gives a full list and no
    // total.
    if (static_cast<size_t>(rows) > max) dict_set(out, "unindexed_total", check(PyLong_FromSsize_t(rows)).get());
  }
  std::vector<std::string> skipped =
      py::without_gil([&] { return drv::find_skipped_dirs(root.bytes, live_skip_dirs()); });
  if (!skipped.empty()) dict_set(out, "skipped_dirs", string_list(skipped).get());
}

Ref session_cache(PyObject* session) { return attr_or_none(session, "_parse_cache"); }

void keep_on_session(PyObject* session, PyObject* cache) {
  // Without a session the cache lives for this call only, and the next call parses everything
  // again.
  if (session != Py_None) set_attr(session, "_parse_cache", cache);
}

Ref analyze_v1(PyObject* session, PyObject* root) {
  Ref cache = session_cache(session);
  if (cache.get() == Py_None) {
    cache = fresh_cache();
    keep_on_session(session, cache.get());
  }
  require_dict(cache.get());
  ResolvedRoot r = resolve_root(root);
  Walked w = stat_walk(cache.get(), r, nullptr);
  PyObject* results = member_dict(cache.get(), "results", false);
  // One copy of the pristine parses, which the passes consume.
  Array files;
  files.reserve(static_cast<size_t>(PyList_GET_SIZE(w.ordered.get())));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(w.ordered.get()); ++i)
    files.push_back(py::from_python(dict_get(results, PyList_GET_ITEM(w.ordered.get(), i))));
  // The passes work on native values, so other Python threads can run meanwhile. Imports are
  // resolved first, since the global passes read the same files array afterwards.
  drv::GlobalTables g = py::without_gil([&] {
    cartograph2::resolve_imports(files);
    return drv::run_global_passes(files);
  });
  Ref out = check(PyDict_New());
  dict_set(out.get(), "schema", check(PyLong_FromLongLong(drv::MAP_SCHEMA)).get());
  dict_set(out.get(), "root", r.text.get());
  // files is moved from here, so this must stay after the passes that use it.
  dict_set(out.get(), "files", check(py::to_python(Value(std::move(files)))).get());
  dict_set(out.get(), "edges", check(py::to_python(Value(std::move(g.edges)))).get());
  dict_set(out.get(), "references", check(py::to_python(Value(std::move(g.references)))).get());
  dict_set(out.get(), "inheritance", check(py::to_python(Value(std::move(g.inheritance)))).get());
  dict_set(out.get(), "external_calls", check(py::to_python(Value(std::move(g.external_calls)))).get());
  dict_set(out.get(), "defs", check(py::to_python(Value(std::move(g.defs)))).get());
  dict_set(out.get(), "flow", check(py::to_python(Value(std::move(g.flow)))).get());
  dict_set(out.get(), "third_party", check(py::to_python(g.third_party)).get());
  add_inventory(out.get(), session, w, r);
  return out;
}

Ref analyze_v2(PyObject* session, PyObject* root) {
  Ref cache = session_cache(session);
  if (cache.get() == Py_None) {
    Ref loaded = none();
    // The stored cache is tried only for a session with a truthy edit_config. A None or empty
    // result leads to a fresh cache.
    if (session != Py_None && truthy(attr_or_none(session, "edit_config").get()))
      loaded = check(load_incremental_cache(root));
    cache = truthy(loaded.get()) ? loaded : fresh_cache();
    keep_on_session(session, cache.get());
  }
  require_dict(cache.get());
  PyObject* results = member_dict(cache.get(), "results", false);
  PyObject* sig = member_dict(cache.get(), "sig", false);
  member_dict(cache.get(), "unindexed", true);
  PyObject* state = dict_get(cache.get(), "v2state");
  Ref made_state;
  if (!state) {
    made_state = check(cartograph2::pyincremental::incremental_state());
    dict_set(cache.get(), "v2state", made_state.get());
    state = made_state.get();
  }
  // Holds the state for the rest of the call, even if its entry is removed from the cache
  // meanwhile.
  Ref state_ref = Ref::borrow(state);
  if (!PyDict_Check(state)) {
    PyErr_Format(PyExc_TypeError, "v2state must be a dict, not %.100s", Py_TYPE(state)->tp_name);
    throw PythonError();
  }
  PyObject* sig2 = member_dict(state, "sig2", true);
  Ref changed = check(PySet_New(nullptr));
  ResolvedRoot r = resolve_root(root);
  FastTrack fast{sig2, changed.get()};
  Walked w = stat_walk(cache.get(), r, &fast);

  // Deleted means stamped in sig2 but no longer analysable, which covers both removed files and
  // files that still exist but moved to unindexed.
  Ref ordered_set = check(PySet_New(w.ordered.get()));
  Ref deleted = check(PySet_New(nullptr));
  Ref keys = check(PyDict_Keys(sig2));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* k = PyList_GET_ITEM(keys.get(), i);
    int in = PySet_Contains(ordered_set.get(), k);
    if (in < 0) throw PythonError();
    if (in) continue;
    check_rc(PySet_Add(deleted.get(), k));
    // Dropping the stamp makes a file that returns later count as changed, even with its old time
    // and size.
    dict_discard(sig2, k);
  }
  // meta must exist in the state, since a missing key raises KeyError; an empty one marks a state
  // with nothing built yet.
  Ref meta = get_item(state, "meta");
  if (!truthy(meta.get())) {
    // Cold: a fresh or wiped state rebuilds every fragment.
    changed = check(PySet_New(w.ordered.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(w.ordered.get()); ++i) {
      PyObject* k = PyList_GET_ITEM(w.ordered.get(), i);
      if (PyObject* s = dict_get(sig, k)) dict_set(sig2, k, s);
    }
  }
  // The walk has already advanced sig2, so a failure here leaves stamps that are newer than the
  // fragments. Keeping such a state would hide those files from the next run, which is why
  // incremental_analyze drops v2state on failure.
  Ref out = check(cartograph2::pyincremental::incremental_apply(state, w.ordered.get(), results, changed.get(),
                                                                deleted.get(), r.text.get()));
  add_inventory(out.get(), session, w, r);
  return out;
}

// Only the incremental state goes; results and sig stay, so the next analyze_v2 rebuilds its
// fragments from cached parses without reading unchanged files again.
void wipe_v2(PyObject* session) {
  Ref cache = session_cache(session);
  if (cache.get() == Py_None) return;
  if (PyDict_Check(cache.get())) {
    dict_discard(cache.get(), "v2state");
    return;
  }
  Ref r(PyObject_CallMethod(cache.get(), "pop", "sO", "v2state", Py_None));
  if (!r) throw PythonError();
}

// True when the pending error is an ordinary failure the fallback handles
// (not an exit request or an interrupt).
bool pending_is_ordinary() { return PyErr_ExceptionMatches(PyExc_Exception); }

}  // namespace

// This entry and the next read no settings and have no fallback: a failure goes straight to the
// caller.
PyObject* incremental_analyze_v1(PyObject* session, PyObject* root) {
  return guarded([&] { return analyze_v1(session, root).release(); });
}

PyObject* incremental_analyze_v2(PyObject* session, PyObject* root) {
  return guarded([&] { return analyze_v2(session, root).release(); });
}

PyObject* incremental_analyze(PyObject* session, PyObject* root) {
  return guarded([&]() -> PyObject* {
    // The settings are read on each call, so a change in os.environ takes effect without a
    // restart. Any value except "0" keeps the incremental path on.
    if (env_setting("SORVO_INCREMENTAL_TABLES", "1") != "0") {
      // The artifact to serve, or an empty Ref with the failure pending.
      auto fast_block = [&]() -> Ref {
        try {
          Ref out2 = analyze_v2(session, root);
          if (env_setting("SORVO_INCREMENTAL_VERIFY", "") != "1") return out2;
          Ref out1 = analyze_v1(session, root);
          // The dumps do not sort keys, so the order in which both paths insert keys is part of
          // the comparison. Adding a key at a different place in one path would count as a
          // divergence.
          Ref text2 = json_text_default_str(out2.get());
          Ref text1 = json_text_default_str(out1.get());
          int same = PyObject_RichCompareBool(text2.get(), text1.get(), Py_EQ);
          if (same < 0) throw PythonError();
          if (same) return out2;
          Ref line = check(PyUnicode_FromFormat(
              "[sorvo-incremental] VERIFY DIVERGENCE (%zd vs %zd chars) -- serving v1, wiping v2 state",
              PyUnicode_GET_LENGTH(text2.get()), PyUnicode_GET_LENGTH(text1.get())));
          stderr_line(line.get());
          // The divergent state is dropped so that the next call starts cold instead of building
          // on it.
          wipe_v2(session);
          return out1;
        } catch (...) {
          set_error_from_current();
          return Ref();
        }
      };
      if (Ref served = fast_block()) return served.release();
      // Interrupts and exit requests are passed on with the error still pending, without a second
      // analysis.
      if (!pending_is_ordinary()) throw PythonError();
      PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
      // Takes the error out of the interpreter, since the calls below must not run with one
      // pending. The three Refs then own what was fetched.
      PyErr_Fetch(&type, &value, &tb);
      PyErr_NormalizeException(&type, &value, &tb);
      Ref t(type), v(value), trace(tb);
      Ref name = check(PyType_GetName(reinterpret_cast<PyTypeObject*>(type)));
      Ref msg = check(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
      Ref line = check(PyUnicode_FromFormat(
          "[sorvo-incremental] v2 failed (%U: %U) -- falling back to v1, wiping v2 state", name.get(), msg.get()));
      stderr_line(line.get());
      wipe_v2(session);
    }
    // Reached with the incremental path switched off or after its failure. With a session, parses
    // recorded by the failed attempt are reused here.
    return analyze_v1(session, root).release();
  });
}

}  // namespace sorvo::freshness
