/*
 * Walks a Python value recursively and appends its JSON text straight to the caller's string. The
 * entry point sets up one writer, which holds the output, the options, a depth guard and the set
 * of containers now open, and which hands strings to the shared string routine. Errors travel as
 * C++ exceptions with the Python error already set; a depth overrun is turned into that form at
 * the entry point. Text written before a failure stays in the output.
 */
#include "colloquy/support/py_json.h"

#include <unordered_set>

#include "common/depth_guard.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/pyconv.h"
#include "common/utf8_encode.h"

namespace sorvo::colloquy {

using sorvo::py::Ref;

namespace {

struct Writer {
  std::string& out;
  const PyJsonOptions& opt;
  DepthGuard guard;
  // Compared by identity. A container leaves the set once its closing bracket is written, so [a,
  // a] passes while a list holding itself fails. After a throw the entries stay behind and go away
  // with the writer.
  std::unordered_set<PyObject*> active;  // containers on the current path

  void enter_container(PyObject* o) {
    if (!active.insert(o).second) {
      PyErr_SetString(PyExc_ValueError, "Circular reference detected");
      throw PythonError();
    }
  }

  void write_long(PyObject* o) {
    // Calls int's own repr, so a subclass with another repr, such as an enum of ints, still comes
    // out as digits.
    Ref s(PyLong_Type.tp_repr(o));
    if (!s) throw PythonError();
    Py_ssize_t n;
    const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n);
    if (!p) throw PythonError();
    out.append(p, static_cast<size_t>(n));
  }

  void write_float(PyObject* o) { out += json::float_repr(PyFloat_AS_DOUBLE(o)); }

  // A dict key as json writes it, or false when it has no key form.
  bool write_key(PyObject* k) {
    if (PyUnicode_Check(k)) {
      dump_py_json_str(out, k, opt.ensure_ascii);
    } else if (k == Py_True || k == Py_False || k == Py_None) {
      out += k == Py_True ? "\"true\"" : k == Py_False ? "\"false\"" : "\"null\"";
    } else if (PyLong_Check(k)) {
      out.push_back('"');
      write_long(k);
      out.push_back('"');
    } else if (PyFloat_Check(k)) {
      out.push_back('"');
      write_float(k);
      out.push_back('"');
    } else {
      // json.dumps's default= never applies to keys.
      PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %.100s", Py_TYPE(k)->tp_name);
      throw PythonError();
    }
    return true;
  }

  void write(PyObject* o) {
    DepthGuard::Enter enter(guard);
    // None and the two bools are matched by identity before the int test, since bool is a subclass
    // of int and True would otherwise be written as 1.
    if (o == Py_None) {
      out += "null";
    } else if (o == Py_True) {
      out += "true";
    } else if (o == Py_False) {
      out += "false";
    } else if (PyUnicode_Check(o)) {
      dump_py_json_str(out, o, opt.ensure_ascii);
    } else if (PyLong_Check(o)) {
      write_long(o);
    } else if (PyFloat_Check(o)) {
      write_float(o);
    } else if (PyList_Check(o) || PyTuple_Check(o)) {
      enter_container(o);
      Ref seq(PySequence_Fast(o, "expected a sequence"));
      if (!seq) throw PythonError();
      Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
      out.push_back('[');
      for (Py_ssize_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        write(PySequence_Fast_GET_ITEM(seq.get(), i));
      }
      out.push_back(']');
      active.erase(o);
    } else if (PyDict_Check(o)) {
      enter_container(o);
      out.push_back('{');
      PyObject *k, *v;
      Py_ssize_t pos = 0;
      bool first = true;
      while (PyDict_Next(o, &pos, &k, &v)) {
        if (!first) out += ", ";
        first = false;
        // PyDict_Next lends its references, and str() on a lenient value can run Python code that
        // drops them from the dict, so both are held until the value is written.
        Ref hold_k = Ref::borrow(k), hold_v = Ref::borrow(v);
        write_key(k);
        out += ": ";
        write(v);
      }
      out.push_back('}');
      active.erase(o);
    } else if (opt.lenient) {
      Ref s(PyObject_Str(o));
      if (!s) throw PythonError();
      dump_py_json_str(out, s.get(), opt.ensure_ascii);
    } else {
      PyErr_Format(PyExc_TypeError, "Object of type %.100s is not JSON serializable", Py_TYPE(o)->tp_name);
      throw PythonError();
    }
  }
};

}  // namespace

void dump_py_json_str(std::string& out, PyObject* s, bool ensure_ascii) {
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  out.reserve(out.size() + static_cast<size_t>(n) + 2);
  out.push_back('"');
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c < 0x20 || c == '"' || c == '\\') {
      json::append_escape(out, c);
    } else if (c < 0x7f) {
      // DEL (0x7f) is kept out of this range: it is escaped under ensure_ascii, as json.dumps
      // does, and goes out raw otherwise.
      out.push_back(static_cast<char>(c));
    } else if (ensure_ascii) {
      json::append_escape(out, c);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      text::append_utf8_pass(out, 0xFFFD);  // a lone surrogate cannot be written as UTF-8
    } else {
      text::append_utf8_pass(out, c);
    }
  }
  out.push_back('"');
}

void dump_py_json(std::string& out, PyObject* o, const PyJsonOptions& opt) {
  refresh_host_limits();
  Writer w{out, opt, DepthGuard(), {}};
  try {
    w.write(o);
  } catch (const RecursionLimitError& e) {
    PyErr_SetString(PyExc_RecursionError, e.what());
    throw PythonError();
  }
}

}  // namespace sorvo::colloquy
