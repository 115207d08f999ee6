#include "cartograph2/driver/incremental_py.h"


#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "cartograph2/driver/incremental_merge.h"
#include "cartograph2/driver/incremental_update.h"
#include "cartograph2/driver/py_objects.h"
#include "cartograph2/files/file_tables.h"
#include "cartograph2/resolution/third_party.h"
#include "common/arena_reuse.h"
#include "common/depth_guard.h"
#include "common/dispose_later.h"
#include "common/errors.h"
#include "common/pyconv.h"

namespace sorvo::cartograph2::pyincremental {

namespace inc = sorvo::cartograph2::incremental;
namespace res = sorvo::cartograph2::resolution;
using py::Ref;
using inc::KeyMap;

namespace {

using namespace pyobj;

constexpr const char* kStateKeys[] = {"meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag"};

struct Key {
  std::string text;
  Ref obj;
};

std::vector<Key> keys_of(PyObject* iterable, const char* what) {
  std::vector<Key> out;
  for_each_item(iterable, [&](PyObject* k) { out.push_back({text_of(k, what), Ref::borrow(k)}); });
  return out;
}

PyObject* dict_arg(PyObject* state, const char* name) {
  Ref v = check(PyObject_GetItem(state, Ref(check(PyUnicode_FromString(name))).get()));
  if (!PyDict_Check(v.get())) {
    PyErr_Format(PyExc_TypeError, "state[%R] must be a dict", Ref(check(PyUnicode_FromString(name))).get());
    throw PythonError();
  }
  return v.get();  // borrowed: the state holds it
}

void del_quiet(PyObject* d, PyObject* key) {
  if (PyDict_DelItem(d, key) < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PythonError();
    PyErr_Clear();
  }
}

// ---- host forms to native ----

void fill_names(PyObject* iterable, inc::NameSet& out) {
  for_each_item(iterable, [&](PyObject* s) { out.insert(text_of(s, "a coupling name")); });
}

inc::Coupling coupling_from(PyObject* m) {
  inc::Coupling c;
  fill_names(get_key(m, "def_names").get(), c.def_names);
  fill_names(get_key(m, "member_names").get(), c.member_names);
  fill_names(get_key(m, "referenced").get(), c.referenced);
  c.language = text_of(get_key(m, "language").get(), "a language");
  return c;
}

std::vector<std::string> strings_from(PyObject* iterable, const char* what) {
  std::vector<std::string> out;
  for_each_item(iterable, [&](PyObject* s) { out.push_back(text_of(s, what)); });
  return out;
}

inc::ImportSig sig_from(PyObject* seq) {
  inc::ImportSig sig;
  for_each_item(seq, [&](PyObject* one) { sig.push_back(strings_from(one, "a resolved path")); });
  return sig;
}

inc::AncestryRaw ancestry_from(PyObject* o) {
  inc::AncestryRaw a;
  auto [ids, raw] = pair_from(o, "an ancestry_raw entry");
  for_each_item(ids.get(), [&](PyObject* id) { a.class_ids.insert(text_of(id, "a class id")); });
  for_each_mapping_item(raw.get(), [&](PyObject* id, PyObject* entry) {
    auto [path, names] = pair_from(entry, "a raw extends entry");
    a.raw.set(text_of(id, "a class id"), res::RawExtends{text_of(path.get(), "a path"), strings_from(names.get(), "a base name")});
  });
  return a;
}

res::ClassBases bases_from(PyObject* m) {
  res::ClassBases out;
  for_each_mapping_item(m, [&](PyObject* id, PyObject* bases) {
    out.set(text_of(id, "a class id"), strings_from(bases, "a base id"));
  });
  return out;
}

int64_t int_from(PyObject* o) {
  long long x = PyLong_AsLongLong(o);
  if (x == -1 && PyErr_Occurred()) throw PythonError();
  return x;
}

res::InstanceTypeTable instance_from(PyObject* m) {
  res::InstanceTypeTable out;
  for_each_mapping_item(m, [&](PyObject* scope, PyObject* vars) {
    auto& inner = out.get_or_create(text_of(scope, "a scope id"));
    for_each_mapping_item(vars, [&](PyObject* var, PyObject* intervals) {
      std::vector<res::TypeInterval> list;
      for_each_item(intervals, [&](PyObject* t) {
        Ref seq = check(PySequence_Fast(t, "a type interval"));
        if (PySequence_Fast_GET_SIZE(seq.get()) != 3) {
          PyErr_SetString(PyExc_ValueError, "a type interval must have three elements");
          throw PythonError();
        }
        res::TypeInterval iv;
        iv.start_line = int_from(PySequence_Fast_GET_ITEM(seq.get(), 0));
        PyObject* end = PySequence_Fast_GET_ITEM(seq.get(), 1);
        if (end != Py_None) iv.end_line = int_from(end);
        iv.type = text_of(PySequence_Fast_GET_ITEM(seq.get(), 2), "a class id");
        list.push_back(std::move(iv));
      });
      inner.set(text_of(var, "a variable name"), std::move(list));
    });
  });
  return out;
}

// The lean form of a pristine record: the keys the whole-project tables read.
Value lean_from(PyObject* rec) {
  if (!PyDict_Check(rec)) {
    PyErr_Format(PyExc_TypeError, "a file record must be a dict, not %.100s", Py_TYPE(rec)->tp_name);
    throw PythonError();
  }
  Object out;
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(rec, &pos, &k, &v)) {
    if (!PyUnicode_Check(k)) continue;
    std::string key = py::str_utf8(k);
    if (!inc::is_lean_key(key)) continue;
    if (key == "_scope_defs" && PyDict_Check(v)) {
      Object defs;
      if (PyObject* mod = PyDict_GetItemString(v, "<module>")) defs.push("<module>", py::from_python(mod));
      out.push(std::move(key), Value(std::move(defs)));
      continue;
    }
    out.push(std::move(key), py::from_python(v));
  }
  return Value(std::move(out));
}

Value whole_from(PyObject* rec) {
  if (!PyDict_Check(rec)) {
    PyErr_Format(PyExc_TypeError, "a file record must be a dict, not %.100s", Py_TYPE(rec)->tp_name);
    throw PythonError();
  }
  return py::from_python(rec);
}

// ---- native to host forms ----

Ref py_names(const inc::NameSet& names) {
  Ref s = check(PySet_New(nullptr));
  for (const std::string& n : names) check_rc(PySet_Add(s.get(), str(n).get()));
  return s;
}

Ref py_coupling(const inc::Coupling& c) {
  Ref d = check(PyDict_New());
  check_rc(PyDict_SetItemString(d.get(), "def_names", py_names(c.def_names).get()));
  check_rc(PyDict_SetItemString(d.get(), "member_names", py_names(c.member_names).get()));
  check_rc(PyDict_SetItemString(d.get(), "referenced", py_names(c.referenced).get()));
  check_rc(PyDict_SetItemString(d.get(), "language", str(c.language).get()));
  return d;
}

Ref py_str_tuple(const std::vector<std::string>& items) {
  Ref t = check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i) PyTuple_SET_ITEM(t.get(), i, str(items[i]).release());
  return t;
}

Ref py_str_list(const std::vector<std::string>& items) {
  Ref l = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(l.get(), i, str(items[i]).release());
  return l;
}

Ref py_sig(const inc::ImportSig& sig) {
  Ref t = check(PyTuple_New(static_cast<Py_ssize_t>(sig.size())));
  for (size_t i = 0; i < sig.size(); ++i) PyTuple_SET_ITEM(t.get(), i, py_str_tuple(sig[i]).release());
  return t;
}

Ref py_ancestry(const inc::AncestryRaw& a) {
  Ref ids = check(PySet_New(nullptr));
  for (const std::string& id : a.class_ids) check_rc(PySet_Add(ids.get(), str(id).get()));
  Ref raw = check(PyDict_New());
  for (const auto& [id, entry] : a.raw) {
    Ref pair = check(PyTuple_Pack(2, str(entry.path).get(), py_str_list(entry.bases).get()));
    check_rc(PyDict_SetItem(raw.get(), str(id).get(), pair.get()));
  }
  return check(PyTuple_Pack(2, ids.get(), raw.get()));
}

Ref py_bases(const res::ClassBases& bases) {
  Ref d = check(PyDict_New());
  for (const auto& [id, list] : bases) check_rc(PyDict_SetItem(d.get(), str(id).get(), py_str_tuple(list).get()));
  return d;
}

Ref py_int(int64_t v) { return check(PyLong_FromLongLong(v)); }

Ref py_instance(const res::InstanceTypeTable& table) {
  Ref d = check(PyDict_New());
  for (const auto& [scope, vars] : table) {
    Ref inner = check(PyDict_New());
    for (const auto& [var, intervals] : vars) {
      Ref list = check(PyList_New(static_cast<Py_ssize_t>(intervals.size())));
      for (size_t i = 0; i < intervals.size(); ++i) {
        const res::TypeInterval& iv = intervals[i];
        Ref end = iv.end_line ? py_int(*iv.end_line) : Ref::borrow(Py_None);
        PyList_SET_ITEM(list.get(), i, check(PyTuple_Pack(3, py_int(iv.start_line).get(), end.get(), str(iv.type).get())).release());
      }
      check_rc(PyDict_SetItem(inner.get(), str(var).get(), list.get()));
    }
    check_rc(PyDict_SetItem(d.get(), str(scope).get(), inner.get()));
  }
  return d;
}

Ref py_value(const Value& v) { return check(py::to_python(v)); }

Ref py_fragment(const inc::FileFragment& f) {
  Ref edges = check(PyDict_New());
  for (const auto& [key, sites] : f.edges) {
    Ref k = check(PyTuple_Pack(2, str(key.first).get(), str(key.second).get()));
    check_rc(PyDict_SetItem(edges.get(), k.get(), py_value(Value(sites)).get()));
  }
  Ref refs = check(PyDict_New());
  for (const auto& [key, lines] : f.refs) {
    Ref k = check(PyTuple_Pack(3, str(key.scope).get(), str(key.symbol).get(), str(key.kind).get()));
    Ref l = check(PyList_New(static_cast<Py_ssize_t>(lines.size())));
    for (size_t i = 0; i < lines.size(); ++i) PyList_SET_ITEM(l.get(), i, py_int(lines[i]).release());
    check_rc(PyDict_SetItem(refs.get(), k.get(), l.get()));
  }
  Ref d = check(PyDict_New());
  check_rc(PyDict_SetItemString(d.get(), "edges", edges.get()));
  check_rc(PyDict_SetItemString(d.get(), "refs", refs.get()));
  check_rc(PyDict_SetItemString(d.get(), "external", py_value(Value(f.external)).get()));
  check_rc(PyDict_SetItemString(d.get(), "defs", py_value(Value(f.defs)).get()));
  check_rc(PyDict_SetItemString(d.get(), "flow", py_value(Value(f.flow)).get()));
  return d;
}

// ---- the merge of every file's fragment ----

// One file's shares of the third-party summary, kept across updates: each is
// valid while the post record or fragment it was read from is the one in
// the state (the cache holds a reference, so the identity is not reused).
struct ThirdPartyShares {
  Ref post;
  res::ThirdPartyImports imports;
  Ref frag;
  std::vector<std::pair<std::string, std::vector<std::string>>> call_roots;  // scope -> roots
  std::vector<size_t> slots;  // each scope's place in the merged roots
};

// The call roots of each scope of a fragment's external-call table.
std::vector<std::pair<std::string, std::vector<std::string>>> call_roots_of(PyObject* external) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  Ref k_name = str("name"), k_kind = str("kind");
  auto is_text = [](PyObject* o, const char* t) { return PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, t) == 0; };
  for_each_mapping_item(external, [&](PyObject* scope, PyObject* entries) {
    std::vector<std::string> roots;
    if (!PyList_Check(entries) && !PyTuple_Check(entries)) throw TypeError("an external-call list must be a list");
    for_each_item(entries, [&](PyObject* e) {
      if (!PyDict_Check(e)) return;
      PyObject* n = dict_get(e, k_name.get());
      if (!n || !PyUnicode_Check(n)) return;
      PyObject* k = dict_get(e, k_kind.get());
      if (k && (is_text(k, "unknown") || is_text(k, "unresolved"))) return;
      std::string name = py::str_utf8(n);
      size_t dot = name.find('.');
      if (dot != std::string::npos) roots.push_back(name.substr(0, dot));
    });
    out.emplace_back(text_of(scope, "a scope id"), std::move(roots));
  });
  return out;
}

// The import fields the third-party summary reads.
Value third_party_imports(PyObject* imports) {
  if (!PyList_Check(imports)) return py::from_python(imports);
  Array out;
  static const char* const kKeys[] = {"source", "resolved", "local_intent"};
  Py_ssize_t n = PyList_GET_SIZE(imports);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* imp = PyList_GET_ITEM(imports, i);
    if (!PyDict_Check(imp)) return py::from_python(imports);
    Object one;
    for (const char* key : kKeys)
      if (PyObject* v = PyDict_GetItemString(imp, key)) one.push(key, py::from_python(v));
    out.emplace_back(std::move(one));
  }
  return Value(std::move(out));
}

res::ThirdPartyImports imports_share_of(PyObject* rec) {
  Object tp;
  if (PyDict_Check(rec)) {
    if (PyObject* p = PyDict_GetItemString(rec, "path")) tp.push("path", py::from_python(p));
    if (PyObject* imps = PyDict_GetItemString(rec, "imports")) tp.push("imports", third_party_imports(imps));
  }
  return res::third_party_imports_of(Value(std::move(tp)));
}

// The third-party summary's inputs: every file's shares, and the roots of
// each list of the merged external-call table (a later file's list of a
// scope replaces an earlier one, as in the table). The roots are merged again
// only when some share was read anew.
struct ThirdPartyInputs {
  KeyMap<ThirdPartyShares> shares;
  std::vector<std::string> keys;  // the walk `roots` was merged for
  std::vector<const std::vector<std::string>*> roots;
  // The summary of the inputs as they were last read; kept while every share
  // read anew has the same contents.
  bool have_summary = false;
  Object summary;
};

Object third_party_of(const std::vector<Key>& ordered, PyObject* frag, PyObject* post, ThirdPartyInputs& tp) {
  std::vector<const res::ThirdPartyImports*> imports;
  imports.reserve(ordered.size());
  bool same_roots = tp.keys.size() == ordered.size();
  bool same_inputs = tp.have_summary;
  for (size_t i = 0; i < ordered.size(); ++i) {
    PyObject* key = ordered[i].obj.get();
    PyObject* rec = require_item(post, key);
    ThirdPartyShares& share = tp.shares[ordered[i].text];
    if (share.post.get() != rec) {
      res::ThirdPartyImports fresh = imports_share_of(rec);
      same_inputs = same_inputs && share.post && fresh.external == share.imports.external &&
                    fresh.unresolved == share.imports.unresolved;
      share.imports = std::move(fresh);
      share.post = Ref::borrow(rec);
    }
    imports.push_back(&share.imports);
    PyObject* f = require_item(frag, key);
    if (same_roots && tp.keys[i] != ordered[i].text) same_roots = false;
    if (share.frag.get() != f) {
      auto fresh = call_roots_of(get_key(f, "external").get());
      // The same scopes in the same order: each keeps its place in the merge,
      // and the lists this file supplies are replaced.
      bool same_scopes = same_roots && fresh.size() == share.slots.size() && fresh.size() == share.call_roots.size();
      for (size_t j = 0; same_scopes && j < fresh.size(); ++j) {
        same_scopes = fresh[j].first == share.call_roots[j].first;
        same_inputs = same_inputs && same_scopes && fresh[j].second == share.call_roots[j].second;
      }
      if (same_scopes) {
        for (size_t j = 0; j < fresh.size(); ++j)
          if (tp.roots[share.slots[j]] == &share.call_roots[j].second) tp.roots[share.slots[j]] = &fresh[j].second;
      } else {
        same_roots = false;
      }
      same_inputs = same_inputs && same_scopes;
      share.call_roots = std::move(fresh);  // the elements keep their addresses
      share.frag = Ref::borrow(f);
    }
  }
  if (same_roots && same_inputs) return tp.summary;
  if (!same_roots) {
    tp.roots.clear();
    tp.keys.clear();
    std::unordered_map<std::string_view, size_t, res::StringHash, std::equal_to<>> at;
    for (const Key& k : ordered) {
      ThirdPartyShares& share = tp.shares.at(k.text);
      share.slots.clear();
      for (const auto& [scope, roots] : share.call_roots) {
        auto [it, fresh] = at.try_emplace(scope, tp.roots.size());
        if (fresh) tp.roots.push_back(&roots);
        else tp.roots[it->second] = &roots;
        share.slots.push_back(it->second);
      }
      tp.keys.push_back(k.text);
    }
  }
  tp.have_summary = false;
  tp.summary = res::third_party_summary(imports, tp.roots);
  tp.have_summary = true;
  return tp.summary;
}

// The returned core: fresh copies of the post records and of the merged
// tables, and the third-party summary.
Ref build_core(const std::vector<Key>& ordered, PyObject* frag, PyObject* post, PyObject* root_str,
               const Array& inheritance, ThirdPartyInputs& tp, const MergedTables& merged) {
  Ref files = check(PyList_New(static_cast<Py_ssize_t>(ordered.size())));
  for (size_t i = 0; i < ordered.size(); ++i)
    PyList_SET_ITEM(files.get(), i, copy_of(require_item(post, ordered[i].obj.get())).release());
  Object third_party = third_party_of(ordered, frag, post, tp);

  Ref core = check(PyDict_New());
  check_rc(PyDict_SetItemString(core.get(), "schema", py_int(3).get()));
  check_rc(PyDict_SetItemString(core.get(), "root", root_str));
  check_rc(PyDict_SetItemString(core.get(), "files", files.get()));
  check_rc(PyDict_SetItemString(core.get(), "edges", merged.edges().get()));
  check_rc(PyDict_SetItemString(core.get(), "references", merged.references().get()));
  check_rc(PyDict_SetItemString(core.get(), "inheritance", py_value(Value(inheritance)).get()));
  check_rc(PyDict_SetItemString(core.get(), "external_calls", merged.external_calls().get()));
  check_rc(PyDict_SetItemString(core.get(), "defs", merged.defs().get()));
  check_rc(PyDict_SetItemString(core.get(), "flow", merged.flow().get()));
  check_rc(PyDict_SetItemString(core.get(), "third_party", py_value(Value(std::move(third_party))).get()));
  return core;
}

// Writes the re-resolved imports of a native record back onto the host's
// pristine record.
void write_back_imports(PyObject* host, const Value& native) {
  PyObject* imports = PyDict_Check(host) ? PyDict_GetItemString(host, "imports") : nullptr;
  if (!imports) return;
  const Array& list = res::opt_list(native, "imports");
  Ref seq = check(PySequence_Fast(imports, "imports"));
  if (static_cast<size_t>(PySequence_Fast_GET_SIZE(seq.get())) != list.size())
    throw ValueError("an import list changed while it was resolved");
  for (size_t j = 0; j < list.size(); ++j) {
    PyObject* imp = PySequence_Fast_GET_ITEM(seq.get(), j);
    const Value* resolved = list[j].get("resolved");
    const Value* intent = list[j].get("local_intent");
    if (resolved) check_rc(PyObject_SetItem(imp, str("resolved").get(), py_value(*resolved).get()));
    if (intent) check_rc(PyObject_SetItem(imp, str("local_intent").get(), py_value(*intent).get()));
  }
}

// Native forms of the state and of the lean records, kept across updates so
// that an update converts from Python only what changed since the previous
// one. An entry is valid while the Python object it was converted from is
// still the one in place: the cache holds a reference to that object, so its
// identity cannot be reused. The caller replaces a record or state entry to
// change it (the update itself replaces every state entry it changes), so the
// identity check catches every change the update's contract allows. It lives
// for the whole process and is never destroyed (its references must not be
// released after the interpreter is gone).
using LeanFields = std::array<Ref, inc::kLeanKeys.size()>;  // null where the record has no such key

struct LeanEntry {
  Ref rec;            // the pristine record
  LeanFields fields;  // its lean-key values
  Value lean;
  bool lent = false;  // `lean` is lent to the running update
};

struct NativeCache {
  inc::NativeState st;
  KeyMap<Ref> meta_obj, sig_obj, ancestry_obj, instance_obj;
  Ref bases_obj;
  KeyMap<LeanEntry> lean;
  ThirdPartyInputs third_party;
  MergedTables merged;
};

NativeCache*& cache_slot() {
  static NativeCache* c = new NativeCache;
  return c;
}

// Drops everything (after a failed update, whose native state may be ahead of
// the Python one).
void reset_cache() {
  NativeCache* old = cache_slot();
  cache_slot() = new NativeCache;
  delete old;  // with the GIL: releases references
}

LeanFields lean_fields(PyObject* rec) {
  static const std::array<PyObject*, inc::kLeanKeys.size()> keys = [] {
    std::array<PyObject*, inc::kLeanKeys.size()> out{};
    for (size_t j = 0; j < out.size(); ++j) {
      out[j] = check(PyUnicode_FromStringAndSize(inc::kLeanKeys[j].data(), static_cast<Py_ssize_t>(inc::kLeanKeys[j].size()))).release();
      PyUnicode_InternInPlace(&out[j]);
    }
    return out;  // kept for the process
  }();
  LeanFields out;
  for (size_t j = 0; j < keys.size(); ++j) {
    PyObject* v = PyDict_GetItemWithError(rec, keys[j]);
    if (!v && PyErr_Occurred()) throw PythonError();
    if (v) out[j] = Ref::borrow(v);
  }
  return out;
}

bool lean_valid(const LeanEntry& e, PyObject* rec) {
  if (e.lent || e.rec.get() != rec) return false;
  LeanFields now = lean_fields(rec);
  for (size_t j = 0; j < now.size(); ++j)
    if (now[j].get() != e.fields[j].get()) return false;
  return true;
}

// The lean form of a whole native record, as lean_from gives it for the host
// record it was converted from.
Value lean_of_whole(const Value& whole) {
  Object out;
  if (!whole.is_object()) return Value(std::move(out));
  for (const auto& [key, v] : whole.as_object()) {
    if (!inc::is_lean_key(key)) continue;
    if (key == "_scope_defs" && v.is_object()) {
      Object defs;
      if (const Value* mod = v.as_object().find("<module>")) defs.push("<module>", *mod);
      out.push(key, Value(std::move(defs)));
      continue;
    }
    out.push(key, v);
  }
  return Value(std::move(out));
}

// An entry lent out for this update only gets its lean form back.
void remember_lean(NativeCache& c, const std::string& key, PyObject* rec, Value lean) {
  if (!PyDict_Check(rec)) return;
  auto it = c.lean.find(key);
  if (it != c.lean.end() && it->second.lent && it->second.rec.get() == rec) {
    it->second.lean = std::move(lean);
    it->second.lent = false;
    return;
  }
  LeanEntry e;
  e.rec = Ref::borrow(rec);
  e.fields = lean_fields(rec);
  e.lean = std::move(lean);
  c.lean.insert_or_assign(key, std::move(e));
}

// Brings a native per-file map in line with the Python one for the keys of
// `wanted` (an entry whose object is unchanged is kept), dropping the native
// entries of the other keys.
// Returns whether any entry was converted anew or dropped.
template <class T, class Convert>
bool sync_map(PyObject* py_map, const std::vector<Key>& ordered, const inc::KeySet& wanted, KeyMap<T>& native,
              KeyMap<Ref>& objs, Convert&& convert) {
  bool touched = false;
  for (auto it = native.begin(); it != native.end();) {
    if (!wanted.contains(it->first)) {
      objs.erase(it->first);
      it = native.erase(it);
      touched = true;
    } else {
      ++it;
    }
  }
  for (const Key& k : ordered) {
    PyObject* v = dict_get(py_map, k.obj.get());
    if (!v) {
      touched |= native.erase(k.text) > 0;
      objs.erase(k.text);
      continue;
    }
    auto o = objs.find(k.text);
    if (o != objs.end() && o->second.get() == v && native.contains(k.text)) continue;
    native.insert_or_assign(k.text, convert(v));
    objs.insert_or_assign(k.text, Ref::borrow(v));
    touched = true;
  }
  return touched;
}

// What an update leaves behind: native only, freed off the caller's path.
struct UpdateRemains : Disposable {
  std::unique_ptr<inc::UpdateInput> in = std::make_unique<inc::UpdateInput>();
  std::unique_ptr<inc::Update> update;  // refers to `in`: destroyed first
  ~UpdateRemains() override { update.reset(); }
};

PyObject* apply(PyObject* state, PyObject* ordered_paths, PyObject* pristine_by_path, PyObject* changed_in,
                PyObject* deleted_in, PyObject* root_str) {
  ensure_files_tables_loaded();
  NativeCache& cache = *cache_slot();
  PyObject* meta = dict_arg(state, "meta");
  PyObject* frag = dict_arg(state, "frag");
  PyObject* post = dict_arg(state, "post");
  PyObject* import_sig = dict_arg(state, "import_sig");
  PyObject* ancestry_raw = dict_arg(state, "ancestry_raw");
  PyObject* instance_frag = dict_arg(state, "instance_frag");
  PyObject* bases_prev = nullptr;
  {
    Ref key = str("class_bases_prev");
    int has = PyMapping_HasKey(state, key.get());
    if (has) bases_prev = Ref(check(PyObject_GetItem(state, key.get()))).get();  // the state holds it
  }

  std::vector<Key> ordered = keys_of(ordered_paths, "a cache key");
  std::vector<Key> changed = keys_of(changed_in, "a cache key");
  std::vector<Key> deleted = keys_of(deleted_in, "a cache key");
  inc::KeySet changed_set, deleted_set, ordered_set;
  for (const Key& k : changed) changed_set.insert(k.text);
  for (const Key& k : deleted) deleted_set.insert(k.text);
  for (const Key& k : ordered) ordered_set.insert(k.text);

  // Records: whole for changed keys, lean for the others.
  auto remains = std::make_unique<UpdateRemains>();
  inc::UpdateInput& in = *remains->in;
  std::vector<Ref> host_records;
  for (const Key& k : ordered) {
    Ref rec = check(PyObject_GetItem(pristine_by_path, k.obj.get()));
    bool whole = changed_set.contains(k.text);
    in.ordered.push_back(k.text);
    auto e = cache.lean.find(k.text);
    bool fresh = whole || e == cache.lean.end() || !lean_valid(e->second, rec.get());
    if (!fresh) {
      in.records.push_back(std::move(e->second.lean));
      e->second.lent = true;
    } else {
      in.records.push_back(whole ? whole_from(rec.get()) : lean_from(rec.get()));
    }
    // A stale entry stays in the cache until the update is done: the kept
    // tables are checked against it.
    in.previous.push_back(fresh && e != cache.lean.end() && !e->second.lent ? &e->second.lean : nullptr);
    in.fresh.push_back(fresh);
    in.full.push_back(whole);
    host_records.push_back(std::move(rec));
  }
  for (const Key& k : changed) {
    in.changed.push_back(k.text);
    if (ordered_set.contains(k.text)) continue;
    Ref rec = check(PyObject_GetItem(pristine_by_path, k.obj.get()));
    in.outside.insert_or_assign(k.text, whole_from(rec.get()));
  }
  for (const Key& k : deleted) in.deleted.push_back(k.text);
  // Whatever the cache holds for keys outside the walk is stale.
  for (auto it = cache.lean.begin(); it != cache.lean.end();) it = ordered_set.contains(it->first) ? std::next(it) : cache.lean.erase(it);

  // The state, as far as this update reads it.
  inc::NativeState& st = cache.st;
  {
    inc::KeySet meta_keys;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(meta, &pos, &k, &v)) {
      std::string key = text_of(k, "a cache key");
      auto o = cache.meta_obj.find(key);
      if (o == cache.meta_obj.end() || o->second.get() != v || !st.coupling.meta.contains(key)) {
        st.coupling.meta.insert_or_assign(key, coupling_from(v));
        cache.meta_obj.insert_or_assign(key, Ref::borrow(v));
      }
      meta_keys.insert(std::move(key));
    }
    for (auto it = st.coupling.meta.begin(); it != st.coupling.meta.end();) {
      if (meta_keys.contains(it->first)) {
        ++it;
        continue;
      }
      cache.meta_obj.erase(it->first);
      it = st.coupling.meta.erase(it);
    }
    sync_map(import_sig, ordered, ordered_set, st.coupling.import_sig, cache.sig_obj, sig_from);
    if (sync_map(ancestry_raw, ordered, ordered_set, st.coupling.ancestry_raw, cache.ancestry_obj, ancestry_from))
      st.coupling.merged_valid = false;
    sync_map(instance_frag, ordered, ordered_set, st.instance_frag, cache.instance_obj, instance_from);
    st.frag_keys.clear();
    st.post_keys.clear();
    for (const Key& k : ordered) {
      if (dict_get(frag, k.obj.get())) st.frag_keys.insert(k.text);
      if (dict_get(post, k.obj.get())) st.post_keys.insert(k.text);
    }
    if (!bases_prev) {
      st.coupling.class_bases_prev = res::ClassBases();
      cache.bases_obj = Ref();
    } else if (cache.bases_obj.get() != bases_prev) {
      st.coupling.class_bases_prev = bases_from(bases_prev);
      cache.bases_obj = Ref::borrow(bases_prev);
    }
  }

  remains->update = std::make_unique<inc::Update>(in, st);
  inc::Update& update = *remains->update;
  py::without_gil([&] { update.plan(); });

  // The pristine records keep their new import resolution.
  for (size_t i : update.import_visited) write_back_imports(host_records[i].get(), in.records[i]);
  for (size_t i : update.needs_whole()) {
    Value whole = whole_from(host_records[i].get());
    if (Value* imports = in.records[i].get("imports")) whole.as_object().set("imports", std::move(*imports));
    in.records[i] = std::move(whole);
    in.full[i] = true;
  }
  // Every record's lean form, for the next update: the whole ones are cut
  // down now, before the per-file passes consume them.
  std::vector<Value> leans(in.ordered.size());
  for (size_t i = 0; i < in.ordered.size(); ++i)
    if (in.full[i]) leans[i] = lean_of_whole(in.records[i]);

  py::without_gil([&] { update.resolve(); });

  for (size_t i = 0; i < in.ordered.size(); ++i)
    remember_lean(cache, in.ordered[i], host_records[i].get(), in.full[i] ? std::move(leans[i]) : std::move(in.records[i]));

  // Write the changes back into the state.
  auto key_obj = [&](size_t i) { return ordered[i].obj.get(); };
  for (const Key& k : changed) {
    Ref m = py_coupling(st.coupling.meta.at(k.text));
    check_rc(PyDict_SetItem(meta, k.obj.get(), m.get()));
    cache.meta_obj.insert_or_assign(k.text, m);
  }
  for (const Key& k : deleted) {
    del_quiet(meta, k.obj.get());
    del_quiet(frag, k.obj.get());
    del_quiet(post, k.obj.get());
    del_quiet(import_sig, k.obj.get());
    del_quiet(ancestry_raw, k.obj.get());
    del_quiet(instance_frag, k.obj.get());
    for (KeyMap<Ref>* objs : {&cache.meta_obj, &cache.sig_obj, &cache.ancestry_obj, &cache.instance_obj}) objs->erase(k.text);
  }
  for (size_t i : update.import_visited) {
    Ref v = py_sig(st.coupling.import_sig.at(ordered[i].text));
    check_rc(PyDict_SetItem(import_sig, key_obj(i), v.get()));
    cache.sig_obj.insert_or_assign(ordered[i].text, v);
  }
  for (const Key& k : changed)
    if (auto it = st.coupling.ancestry_raw.find(k.text); it != st.coupling.ancestry_raw.end()) {
      Ref v = py_ancestry(it->second);
      check_rc(PyDict_SetItem(ancestry_raw, k.obj.get(), v.get()));
      cache.ancestry_obj.insert_or_assign(k.text, v);
    }
  for (size_t i : update.instance_refreshed) {
    Ref v = py_instance(st.instance_frag.at(ordered[i].text));
    check_rc(PyDict_SetItem(instance_frag, key_obj(i), v.get()));
    cache.instance_obj.insert_or_assign(ordered[i].text, v);
  }
  // An unchanged table keeps the state's object (which the cache read it from).
  if (!bases_prev || update.affected_set().bases_changed) {
    Ref v = py_bases(st.coupling.class_bases_prev);
    check_rc(PyObject_SetItem(state, str("class_bases_prev").get(), v.get()));
    cache.bases_obj = v;
  }
  std::vector<std::pair<size_t, Ref>> replaced;
  for (size_t n = 0; n < update.affected_positions.size(); ++n) {
    size_t i = update.affected_positions[n];
    PyObject* old = dict_get(frag, key_obj(i));
    replaced.emplace_back(i, old ? Ref::borrow(old) : Ref());
    check_rc(PyDict_SetItem(frag, key_obj(i), py_fragment(update.fragments[n]).get()));
    check_rc(PyDict_SetItem(post, key_obj(i), py_value(update.posts[n]).get()));
  }

  std::vector<PyObject*> key_objs;
  key_objs.reserve(ordered.size());
  for (const Key& k : ordered) key_objs.push_back(k.obj.get());
  cache.merged.refresh(in.ordered, key_objs, frag, replaced);
  // Shares of keys outside the walk are stale.
  KeyMap<ThirdPartyShares>& shares = cache.third_party.shares;
  for (auto it = shares.begin(); it != shares.end();) it = ordered_set.contains(it->first) ? std::next(it) : shares.erase(it);
  Ref core = build_core(ordered, frag, post, root_str, update.inheritance, cache.third_party, cache.merged);
  dispose_later(std::move(remains));
  return core.release();
}

}  // namespace

KeptTables kept_tables() {
  KeptTables out;
  NativeCache& cache = *cache_slot();
  if (!cache.st.tables) return out;
  for (const std::string& key : cache.st.tables->ordered) {
    auto e = cache.lean.find(key);
    if (e == cache.lean.end()) return KeptTables();
    out.leans.push_back(&e->second.lean);
  }
  out.tables = cache.st.tables.get();
  return out;
}

PyObject* incremental_state() {
  try {
    Ref d = check(PyDict_New());
    for (const char* k : kStateKeys) check_rc(PyDict_SetItemString(d.get(), k, Ref(check(PyDict_New())).get()));
    return d.release();
  } catch (...) {
    return static_cast<PyObject*>(set_python_error_from_current());
  }
}

PyObject* incremental_apply(PyObject* state, PyObject* ordered_paths, PyObject* pristine_by_path, PyObject* changed,
                            PyObject* deleted, PyObject* root_str) {
  // One update at a time in the process: the native steps run without the
  // interpreter lock and share the process-wide cache. Waited for without
  // the interpreter lock, which the running update needs back.
  static std::mutex* one_at_a_time = new std::mutex;
  std::unique_lock<std::mutex> lock(*one_at_a_time, std::try_to_lock);
  if (!lock.owns_lock()) {
    Py_BEGIN_ALLOW_THREADS
    lock.lock();
    Py_END_ALLOW_THREADS
  }
  // Each update makes a fresh map while the caller drops the previous one:
  // its arenas are kept for the next.
  sorvo::arena_reuse::install();
  // Everything this builds is acyclic: the collector would only rescan the
  // millions of fresh containers the merge makes.
  int gc_was_on = PyGC_Disable();
  struct Restore {
    int on;
    ~Restore() { if (on) PyGC_Enable(); }
  } restore{gc_was_on};
  try {
    return apply(state, ordered_paths, pristine_by_path, changed, deleted, root_str);
  } catch (...) {
    PyObject* err = static_cast<PyObject*>(set_python_error_from_current());
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    reset_cache();
    PyErr_Restore(type, value, tb);
    return err;
  }
}

}  // namespace sorvo::cartograph2::pyincremental
