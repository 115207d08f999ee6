// encrypt / decrypt on host values: the host's json writes and reads the
// text (exact for big integers, non-finite floats and key coercion); the
// compression, keystream, XOR and tag run natively without the GIL. The key
// is read while the GIL is held: the host may change the environment from
// another thread, and reading it then is safe only under the lock.
#include "cipher/py_cipher.h"

#include <cstring>
#include <string>
#include <utility>

#include "common/errors.h"
#include "common/py_checked.h"
#include "common/pyconv.h"

namespace sorvo::cipher::pyapi {

namespace {

using py::Ref;

// A read-only view of a bytes-like argument; str and other types are refused.
class Bytes {
 public:
  // The buffer request's own error is cleared so that each refusal gives the same TypeError,
  // naming the argument and the type received.
  Bytes(PyObject* o, const char* what) {
    if (PyUnicode_Check(o) || PyObject_GetBuffer(o, &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object, not '%.100s'", what, Py_TYPE(o)->tp_name);
      throw PythonError();
    }
    held_ = true;
  }
  // Releasing a buffer needs the GIL, so a Bytes must outlive the GIL-free section that reads it,
  // not end inside it. Until then the export pins the memory: a bytearray, for instance, cannot be
  // resized by another thread.
  ~Bytes() {
    if (held_) PyBuffer_Release(&view_);
  }
  std::string_view view() const { return {static_cast<const char*>(view_.buf), static_cast<size_t>(view_.len)}; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

using py::check;

// json.dumps(obj, ensure_ascii=True, separators=(",", ":")): the compact text.
std::string compact_json(PyObject* obj) {
  // The callable is looked up in the json module and the separators go in as a keyword.
  // ensure_ascii is left at its default, which is true.
  Ref dumps = py::module_attr("json", "dumps");
  Ref args = check(PyTuple_Pack(1, obj));
  Ref kw = check(PyDict_New());
  Ref seps = check(Py_BuildValue("(ss)", ",", ":"));
  if (PyDict_SetItemString(kw.get(), "separators", seps.get()) < 0) throw PythonError();
  Ref text = check(PyObject_Call(dumps.get(), args.get(), kw.get()));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
  if (!s) throw PythonError();
  // The UTF-8 buffer belongs to the str object, which dies on return. The copy also lets seal read
  // the text without the GIL.
  return std::string(s, static_cast<size_t>(n));
}

// Strict UTF-8 decoding, then json.loads: the host's own errors on failure.
PyObject* parse_json(std::string_view bytes) {
  Ref text = check(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
  Ref loads = py::module_attr("json", "loads");
  return check(PyObject_CallOneArg(loads.get(), text.get())).release();
}

// Built from pointer and length, so zero bytes inside an envelope survive. On failure it returns
// null with the Python error set.
PyObject* new_bytes(std::string_view s) {
  return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// Raises the host's zlib.error, so callers can catch the same type that Python's own zlib raises.
// If that type cannot be looked up, the lookup error is dropped and a RuntimeError carries the
// message.
void raise_zlib_error(const ZlibError& e) {
  Ref mod(PyImport_ImportModule("zlib"));
  Ref type = mod ? Ref(PyObject_GetAttrString(mod.get(), "error")) : Ref();
  if (!type) {
    PyErr_Clear();
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return;
  }
  PyErr_SetString(type.get(), e.what());
}

// Supplies the translator that knows ZlibError, so the entry points below report it as zlib.error.
template <class F>
PyObject* guarded(F&& f) {
  return guarded_by(set_error_from_current, std::forward<F>(f));
}

}  // namespace

// Call only from inside a catch handler: the bare throw rethrows the current exception, and with
// none active it would terminate the process. ZlibError is picked out first, and the rest goes to
// the common translator.
void set_error_from_current() {
  try {
    throw;
  } catch (const ZlibError& e) {
    raise_zlib_error(e);
  } catch (...) {
    set_python_error_from_current();
  }
}

// For a caller that already holds a key; neither the environment nor the key file is touched.
PyObject* encrypt_with(const Key& key, PyObject* obj) {
  return guarded([&]() -> PyObject* {
    std::string text = compact_json(obj);
    std::string env = py::without_gil([&] { return seal(key, text); });
    return new_bytes(env);
  });
}

// The value is serialised before the key is loaded, so an object json refuses fails without a key
// file being created.
PyObject* encrypt(PyObject* obj) {
  return guarded([&]() -> PyObject* {
    std::string text = compact_json(obj);
    Key key;
    load_cache_key(key);
    std::string env = py::without_gil([&] { return seal(key, text); });
    return new_bytes(env);
  });
}

// Data without the magic is parsed directly and needs no key: a cache starting with {"a" is plain
// JSON. Otherwise the tag is checked and the payload inflated without the GIL, which is taken
// again for parsing.
PyObject* decrypt(PyObject* data) {
  return guarded([&]() -> PyObject* {
    Bytes in(data, "data");
    if (!has_magic(in.view())) return parse_json(in.view());
    Key key;
    load_cache_key(key);
    std::string plain = py::without_gil([&] { return open(key, in.view()); });
    return parse_json(plain);
  });
}

PyObject* hmac(PyObject* data) {
  return guarded([&]() -> PyObject* {
    Bytes in(data, "data");
    Key key;
    load_cache_key(key);
    Digest d = py::without_gil([&] { return sorvo::cipher::hmac(key, in.view()); });
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(d.data()), BLOCK_LEN);
  });
}

PyObject* keystream(PyObject* nonce, PyObject* n) {
  return guarded([&]() -> PyObject* {
    Bytes nv(nonce, "nonce");
    if (!PyLong_Check(n)) {
      PyErr_Format(PyExc_TypeError, "n must be an integer, not '%.100s'", Py_TYPE(n)->tp_name);
      return nullptr;
    }
    Py_ssize_t len = PyLong_AsSsize_t(n);
    // -1 is both a possible value and the error return, so the pending error decides. A genuine -1
    // falls through to the range check.
    if (len == -1 && PyErr_Occurred()) return nullptr;
    if (len < 0) {
      PyErr_SetString(PyExc_ValueError, "n must be non-negative");
      return nullptr;
    }
    // A null source gives uninitialised bytes. They must be zeroed because keystream_xor XORs into
    // them, and zero XOR keystream is the keystream. No other code has seen the object yet, so
    // filling it without the GIL is allowed.
    Ref out = check(PyBytes_FromStringAndSize(nullptr, len));
    auto* p = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(out.get()));
    std::memset(p, 0, static_cast<size_t>(len));
    Key key;
    load_cache_key(key);
    py::without_gil([&] { keystream_xor(key, nv.view(), p, static_cast<size_t>(len)); });
    return out.release();
  });
}

// The result has the length of a, and surplus bytes of b are ignored: 3 bytes with 5 give 3. A
// shorter b is refused, since the loop would read past its end.
PyObject* xor_(PyObject* a, PyObject* b) {
  return guarded([&]() -> PyObject* {
    Bytes av(a, "a"), bv(b, "b");
    if (bv.view().size() < av.view().size()) {
      PyErr_SetString(PyExc_ValueError, "b must be at least as long as a");
      return nullptr;
    }
    const size_t n = av.view().size();
    Ref out = check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
    auto* p = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(out.get()));
    py::without_gil([&] {
      xor_bytes(reinterpret_cast<const unsigned char*>(av.view().data()),
                reinterpret_cast<const unsigned char*>(bv.view().data()), p, n);
    });
    return out.release();
  });
}

}  // namespace sorvo::cipher::pyapi
