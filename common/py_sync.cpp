/*
 * Pools the dicts nested in the target that carry a span, keyed by span text, then rewrites the
 * target's containers until they match the native value. An object value with a span claims its
 * dict from the pool, so a record that moved is found again; other containers are matched by key
 * or position. Pooling has to finish before rewriting starts, because rewriting deletes keys and
 * refills lists, and the pool's owned references keep detached dicts alive until claimed. Both
 * phases recurse under one depth guard, whose error leaves as a Python RecursionError.
 */
#include "common/py_sync.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "common/depth_guard.h"
#include "common/pyconv.h"

namespace sorvo::py {

namespace {

// "start|end|type|name" of a record that carries a span, or "" when it has none.
std::string span_key(int64_t start, int64_t end, std::string_view type, std::string_view name) {
  std::string k = std::to_string(start);
  k.append("|").append(std::to_string(end)).append("|").append(type).append("|").append(name);
  return k;
}

// A missing or non-string name counts as empty text, so start 10, end 42 and type call give
// "10|42|call|"; any other field missing or mistyped gives an empty key.
std::string span_key_of(const Value& v) {
  const Value* s = v.get("start_byte");
  const Value* e = v.get("end_byte");
  const Value* t = v.get("type");
  const Value* n = v.get("name");
  if (!s || !e || !t || !s->is_int() || !e->is_int() || !t->is_string()) return {};
  return span_key(s->as_int(), e->as_int(), t->as_string(), n && n->is_string() ? std::string_view(n->as_string()) : "");
}

// Bools are refused because Python's bool is a subclass of int, and an integer beyond 64 bits
// counts as absent, with any error cleared.
bool int_item(PyObject* d, const char* key, int64_t& out) {
  PyObject* v = PyDict_GetItemString(d, key);
  if (!v || !PyLong_Check(v) || PyBool_Check(v)) return false;
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (overflow || (x == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  out = x;
  return true;
}

// Has to build the same text as the native overload for the same record, or the pool lookup in
// value_for misses.
std::string span_key_of(PyObject* d) {
  int64_t s = 0, e = 0;
  if (!int_item(d, "start_byte", s) || !int_item(d, "end_byte", e)) return {};
  PyObject* t = PyDict_GetItemString(d, "type");
  if (!t || !PyUnicode_Check(t)) return {};
  PyObject* n = PyDict_GetItemString(d, "name");
  return span_key(s, e, str_utf8(t), n && PyUnicode_Check(n) ? str_utf8(n) : "");
}

class Syncer {
 public:
  // Every span-carrying dict under `o` (not `o` itself), in walk order.
  void collect(PyObject* o, bool top) {
    DepthGuard::Enter enter(guard_);
    if (PyDict_Check(o)) {
      if (!top) {
        std::string k = span_key_of(o);
        // Dicts with equal keys queue up in walk order and are claimed in that order.
        if (!k.empty()) pool_[k].push_back(Ref::borrow(o));
      }
      PyObject *key, *val;
      Py_ssize_t pos = 0;
      while (PyDict_Next(o, &pos, &key, &val))
        if (PyDict_Check(val) || PyList_Check(val)) collect(val, false);
    } else if (PyList_Check(o)) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) collect(PyList_GET_ITEM(o, i), false);
    }
  }

  void dict(PyObject* d, const Object& o) {
    DepthGuard::Enter enter(guard_);
    // A snapshot of the keys, since a dict must not lose keys while PyDict_Next walks it.
    Ref keys(PyDict_Keys(d));
    keys.check();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
      PyObject* k = PyList_GET_ITEM(keys.get(), i);
      if (!PyUnicode_Check(k) || !o.contains(str_utf8(k)))
        if (PyDict_DelItem(d, k) < 0) throw PythonError();
    }
    for (const auto& [key, value] : o) {
      Ref k(to_python_str(key));
      k.check();
      Ref old = Ref::borrow(PyDict_GetItemWithError(d, k.get()));
      if (!old && PyErr_Occurred()) throw PythonError();
      Ref now = value_for(old.get(), value);
      // value_for hands back the old object when it was kept, and the store is then skipped.
      if (now.get() != old.get() && PyDict_SetItem(d, k.get(), now.get()) < 0) throw PythonError();
    }
    if (!same_order(d, o)) reorder(d, o);
  }

  void list(PyObject* l, const Array& a) {
    DepthGuard::Enter enter(guard_);
    Ref fresh(PyList_New(static_cast<Py_ssize_t>(a.size())));
    fresh.check();
    Py_ssize_t n = PyList_GET_SIZE(l);
    for (size_t i = 0; i < a.size(); ++i) {
      PyObject* old = static_cast<Py_ssize_t>(i) < n ? PyList_GET_ITEM(l, static_cast<Py_ssize_t>(i)) : nullptr;
      // SET_ITEM takes over the reference, hence release(). The old list keeps its items until the
      // slice assignment, so positions in it still line up.
      PyList_SET_ITEM(fresh.get(), static_cast<Py_ssize_t>(i), value_for(old, a[i]).release());
    }
    if (PyList_SetSlice(l, 0, PyList_GET_SIZE(l), fresh.get()) < 0) throw PythonError();
  }

 private:
  // Kinds must agree, not just values: True, 1 and 1.0 compare equal in Python but are told apart
  // here. NaN does not equal itself, so it is replaced by a new float.
  static bool same_scalar(PyObject* o, const Value& v) {
    switch (v.type()) {
      case Value::Type::Null: return o == Py_None;
      case Value::Type::Bool: return PyBool_Check(o) && (o == Py_True) == v.as_bool();
      case Value::Type::Int: {
        if (!PyLong_Check(o) || PyBool_Check(o)) return false;
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (x == -1 && PyErr_Occurred()) PyErr_Clear();
        return !overflow && x == v.as_int();
      }
      case Value::Type::Float: return PyFloat_CheckExact(o) && PyFloat_AS_DOUBLE(o) == v.as_float();
      case Value::Type::String: return PyUnicode_CheckExact(o) && str_utf8(o) == v.as_string();
      default: return false;
    }
  }

  // The object that stands for `v` where `old` stood (null: nothing did).
  Ref value_for(PyObject* old, const Value& v) {
    if (v.is_object()) {
      std::string k = span_key_of(v);
      PyObject* d = nullptr;
      // A value with a span gets its pooled dict or a new one, not the dict at its position. Only
      // a value without a span reuses the old dict there, and only if that one has no span either.
      if (!k.empty()) {
        auto it = pool_.find(k);
        if (it != pool_.end() && !it->second.empty()) {
          // Taken off the queue before recursing, so that one dict cannot stand in two places.
          Ref taken = it->second.front();
          it->second.erase(it->second.begin());
          dict(taken.get(), v.as_object());
          return taken;
        }
      } else if (old && PyDict_Check(old) && span_key_of(old).empty()) {
        d = old;
      }
      if (d) {
        dict(d, v.as_object());
        return Ref::borrow(d);
      }
      Ref fresh(PyDict_New());
      fresh.check();
      dict(fresh.get(), v.as_object());
      return fresh;
    }
    if (v.is_array()) {
      if (old && PyList_Check(old)) {
        list(old, v.as_array());
        return Ref::borrow(old);
      }
      Ref fresh(PyList_New(0));
      fresh.check();
      list(fresh.get(), v.as_array());
      return fresh;
    }
    if (old && same_scalar(old, v)) return Ref::borrow(old);
    Ref fresh(to_python(v));
    fresh.check();
    return fresh;
  }

  static bool same_order(PyObject* d, const Object& o) {
    PyObject *key, *val;
    Py_ssize_t pos = 0;
    auto it = o.begin();
    while (PyDict_Next(d, &pos, &key, &val)) {
      if (it == o.end() || str_utf8(key) != it->first) return false;
      ++it;
    }
    return it == o.end();
  }

  // Setting an existing key keeps its place in a Python dict, so the order changes only by
  // clearing and inserting again; the pairs keep the values alive in between.
  static void reorder(PyObject* d, const Object& o) {
    Ref items(PyList_New(0));
    items.check();
    for (const auto& [key, value] : o) {
      Ref k(to_python_str(key));
      k.check();
      PyObject* v = PyDict_GetItemWithError(d, k.get());
      if (!v) throw PythonError();
      Ref pair(PyTuple_Pack(2, k.get(), v));
      if (!pair || PyList_Append(items.get(), pair.get()) < 0) throw PythonError();
    }
    PyDict_Clear(d);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      if (PyDict_SetItem(d, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)) < 0) throw PythonError();
    }
  }

  DepthGuard guard_;
  std::unordered_map<std::string, std::vector<Ref>> pool_;
};

}  // namespace

void sync_in_place(PyObject* target, const Value& v) {
  refresh_host_limits();
  Syncer s;
  try {
    // The true flag keeps the target itself out of the pool, so a nested value with the same span
    // cannot claim the dict that contains it.
    s.collect(target, true);
    if (PyDict_Check(target) && v.is_object()) {
      s.dict(target, v.as_object());
    } else if (PyList_Check(target) && v.is_array()) {
      s.list(target, v.as_array());
    } else if (PyTuple_Check(target) && v.is_array() && v.as_array().size() == size_t(PyTuple_GET_SIZE(target))) {
      // A tuple stays as it is; its records change in place.
      for (size_t i = 0; i < v.as_array().size(); ++i) {
        PyObject* item = PyTuple_GET_ITEM(target, static_cast<Py_ssize_t>(i));
        if (PyDict_Check(item) && v.as_array()[i].is_object()) s.dict(item, v.as_array()[i].as_object());
      }
    }
  } catch (const RecursionLimitError& e) {
    PyErr_SetString(PyExc_RecursionError, e.what());
    throw PythonError();
  }
}

}  // namespace sorvo::py
