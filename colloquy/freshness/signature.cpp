#include "colloquy/freshness/signature.h"

#include <openssl/evp.h>

#include <memory>

#include "colloquy/freshness/guard.h"
#include "colloquy/freshness/live_walk.h"

namespace sorvo::freshness {

namespace {

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Path resolution failures of the root count as a failed sweep only when
// they are I/O errors.
bool pending_is_os_error() { return PyErr_ExceptionMatches(PyExc_OSError); }

}  // namespace

PyObject* project_signature(PyObject* root) {
  return guarded([&]() -> PyObject* {
    ResolvedRoot base;
    try {
      base = resolve_root(root);
    } catch (const PythonError&) {
      if (!pending_is_os_error()) throw;
      PyErr_Clear();
      Py_RETURN_NONE;
    }
    std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    if (!md || !EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr)) throw std::runtime_error("SHA-1 is not available");
    LiveWalk walk(base.bytes);
    WalkedFile f;
    bool first = true;
    std::string line;
    // Names enter the text as their file-system bytes: a name that is not
    // UTF-8 still hashes, and the same tree always gives the same text.
    while (walk.next(f)) {
      if (f.err) Py_RETURN_NONE;
      line.clear();
      if (!first) line += '\n';
      first = false;
      line += relative_to_root(f.path, base.bytes);
      line += ':';
      line += std::to_string(f.mtime_ns);
      line += ':';
      line += std::to_string(f.size);
      EVP_DigestUpdate(md.get(), line.data(), line.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md.get(), digest, &len);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
    }
    return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
  });
}

PyObject* signatures_moved(PyObject* session, PyObject* root) {
  return guarded([&]() -> PyObject* {
    Ref cache = attr_or_none(session, "_parse_cache");
    if (cache.get() == Py_None) Py_RETURN_TRUE;
    Ref sig = get_item(cache.get(), "sig");
    ResolvedRoot base = resolve_root(root);
    LiveWalk walk(base.bytes);
    WalkedFile f;
    Py_ssize_t seen = 0;
    while (walk.next(f)) {
      ++seen;
      if (f.err) Py_RETURN_TRUE;
      Ref key = fs_str(f.path);
      Ref recorded(PyObject_GetItem(sig.get(), key.get()));
      if (!recorded) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PythonError();
        PyErr_Clear();
        Py_RETURN_TRUE;
      }
      if (!stamp_equals(recorded.get(), f.mtime_ns, f.size)) Py_RETURN_TRUE;
    }
    // Every walked key is in sig, so the key sets are equal when the sizes are.
    Py_ssize_t n = PyObject_Length(sig.get());
    if (n < 0) throw PythonError();
    return PyBool_FromLong(n != seen);
  });
}

}  // namespace sorvo::freshness
