#include "common/pyconv.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sorvo::py {

PyObject* to_python_str(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
}

namespace {

// Hands `f` the UTF-8 form of a str, viewed in place where the host caches
// one (no copy for ASCII ones).
template <class F>
auto with_utf8(PyObject* o, F&& f) {
  Py_ssize_t n = 0;
  if (const char* u = PyUnicode_AsUTF8AndSize(o, &n)) return f(std::string_view(u, static_cast<size_t>(n)));
  PyErr_Clear();
  Ref b(PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape"));
  if (!b) {
    // Lone surrogates that are not escapes: keep them visible rather than fail.
    PyErr_Clear();
    b = Ref(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
    if (!b) throw PythonError();
  }
  return f(std::string_view(PyBytes_AS_STRING(b.get()), static_cast<size_t>(PyBytes_GET_SIZE(b.get()))));
}

// One conversion's str objects for short dict keys. Keys repeat across
// thousands of records (every call site has "caller", "callee", "line"):
// each distinct key text becomes one str, shared by every dict and hashed
// once. Open-addressed on the text's bytes held in place: a few hundred keys
// are looked up millions of times. (Values are not shared this way: their
// distinct texts are many, and a table of them costs more in cache misses
// than making each str afresh.)
class KeyStrs {
 public:
  static constexpr size_t kMaxLen = 24;  // longer keys are open-ended names, seldom repeated

  KeyStrs() : slots_(kFirstSlots) {}
  KeyStrs(const KeyStrs&) = delete;
  KeyStrs& operator=(const KeyStrs&) = delete;
  ~KeyStrs() {
    for (Slot& s : slots_) Py_XDECREF(s.obj);
  }

  // A new reference, for k.size() <= kMaxLen; null with the error set when
  // the str cannot be made.
  PyObject* get(std::string_view k) {
    Slot probe;
    std::memcpy(probe.w, k.data(), k.size());
    probe.len = k.size();
    probe.hash = hash(probe);
    for (size_t mask = slots_.size() - 1, i = probe.hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.obj) {
        probe.obj = to_python_str(k);
        if (!probe.obj) return nullptr;
        s = probe;
        Py_INCREF(probe.obj);
        if (++used_ * 2 > slots_.size()) grow();
        return probe.obj;
      }
      if (s.hash == probe.hash && s.len == probe.len && s.w[0] == probe.w[0] && s.w[1] == probe.w[1] &&
          s.w[2] == probe.w[2]) {
        Py_INCREF(s.obj);
        return s.obj;
      }
    }
  }

 private:
  struct Slot {
    uint64_t w[3] = {0, 0, 0};  // the text's bytes, zero-padded
    uint64_t len = 0;
    uint64_t hash = 0;
    PyObject* obj = nullptr;
  };
  static constexpr size_t kFirstSlots = 256;

  static uint64_t hash(const Slot& s) {
    uint64_t h = (s.w[0] ^ (s.w[1] * 0x9E3779B97F4A7C15ull) ^ (s.w[2] * 0xC2B2AE3D27D4EB4Full) ^ s.len) *
                 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.obj) continue;
      size_t i = s.hash & mask;
      while (slots_[i].obj) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// One conversion's state.
class Converter {
 public:
  PyObject* convert(const Value& v) {
    DepthGuard::Enter enter(guard_);
    switch (v.type()) {
      case Value::Type::Null: Py_RETURN_NONE;
      case Value::Type::Bool: return PyBool_FromLong(v.as_bool());
      case Value::Type::Int: return PyLong_FromLongLong(v.as_int());
      case Value::Type::Float: return PyFloat_FromDouble(v.as_float());
      case Value::Type::String: return to_python_str(v.as_string());
      case Value::Type::Array: {
        const Array& a = v.as_array();
        Ref list(PyList_New(static_cast<Py_ssize_t>(a.size())));
        if (!list) return nullptr;
        for (size_t i = 0; i < a.size(); ++i) {
          PyObject* item = convert(a[i]);
          if (!item) return nullptr;
          PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
      }
      case Value::Type::Object: {
        Ref dict(PyDict_New());
        if (!dict) return nullptr;
        for (const auto& [k, item] : v.as_object()) {
          Ref key(key_of(k));
          if (!key) return nullptr;
          Ref val(convert(item));
          if (!val || PyDict_SetItem(dict.get(), key.get(), val.get()) < 0) return nullptr;
        }
        return dict.release();
      }
    }
    PyErr_SetString(PyExc_SystemError, "bad value");
    return nullptr;
  }

 private:
  PyObject* key_of(std::string_view k) { return k.size() <= KeyStrs::kMaxLen ? keys_.get(k) : to_python_str(k); }

  DepthGuard guard_;
  KeyStrs keys_;
};

Value convert_back(PyObject* o, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  if (o == Py_None) return Value();
  if (PyBool_Check(o)) return Value(o == Py_True);
  if (PyLong_Check(o)) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow) {
      PyErr_SetString(PyExc_OverflowError, "integer does not fit in 64 bits");
      throw PythonError();
    }
    if (x == -1 && PyErr_Occurred()) throw PythonError();
    return Value(static_cast<int64_t>(x));
  }
  if (PyFloat_Check(o)) return Value(PyFloat_AS_DOUBLE(o));
  if (PyUnicode_Check(o)) return with_utf8(o, [](std::string_view s) { return Value(s); });
  if (PyList_Check(o) || PyTuple_Check(o)) {
    Ref seq(PySequence_Fast(o, "expected a sequence"));
    if (!seq) throw PythonError();
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    Array a;
    a.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) a.push_back(convert_back(PySequence_Fast_GET_ITEM(seq.get(), i), guard));
    return Value(std::move(a));
  }
  if (PyDict_Check(o)) {
    Object obj;
    PyObject *k, *val;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &k, &val)) {
      if (!PyUnicode_Check(k)) {
        PyErr_Format(PyExc_TypeError, "record keys must be str, not %.100s", Py_TYPE(k)->tp_name);
        throw PythonError();
      }
      obj.push(with_utf8(k, [](std::string_view s) { return Key(s); }), convert_back(val, guard));
    }
    return Value(std::move(obj));
  }
  PyErr_Format(PyExc_TypeError, "not a plain record value: %.100s", Py_TYPE(o)->tp_name);
  throw PythonError();
}

}  // namespace

PyObject* to_python(const Value& v) {
  refresh_host_limits();
  // The objects made here form no cycles: the collector, which the many new
  // containers would set off again and again, has nothing to find in them.
  int was_enabled = PyGC_Disable();
  struct Restore {
    int on;
    ~Restore() {
      if (on) PyGC_Enable();
    }
  } restore{was_enabled};
  try {
    return Converter().convert(v);
  } catch (...) {
    return static_cast<PyObject*>(set_python_error_from_current());
  }
}

Value from_python(PyObject* o) {
  refresh_host_limits();
  DepthGuard guard;
  try {
    return convert_back(o, guard);
  } catch (const RecursionLimitError& e) {
    PyErr_SetString(PyExc_RecursionError, e.what());
    throw PythonError();
  }
}

std::string str_utf8(PyObject* o) {
  return with_utf8(o, [](std::string_view s) { return std::string(s); });
}

std::string take_error_message(Ref* type_out) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t(type), v(value), b(tb);
  std::string msg = "unknown error";
  if (v) {
    Ref s(PyObject_Str(v.get()));
    if (s) msg = str_utf8(s.get());
    else PyErr_Clear();
    if (type_out) *type_out = t;
  }
  PyErr_Clear();
  return msg;
}

std::string fs_bytes(PyObject* p) {
  Ref path(PyOS_FSPath(p));
  path.check();
  if (PyBytes_Check(path.get())) return std::string(PyBytes_AS_STRING(path.get()), PyBytes_GET_SIZE(path.get()));
  Ref b(PyUnicode_EncodeFSDefault(path.get()));
  b.check();
  return std::string(PyBytes_AS_STRING(b.get()), PyBytes_GET_SIZE(b.get()));
}

}  // namespace sorvo::py
