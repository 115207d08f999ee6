// Binds the structural diff: reads the three keys of each enriched map,
// refusing a wrong shape with an error record that names the key.
#include <Python.h>

#include <climits>

#include "common/nb_support.h"
#include "common/text.h"
#include "editor/static_diff.h"

namespace nb = nanobind;
namespace ed = sorvo::editor;

namespace {

// Thrown from any depth of the readers below and caught only in static_diff, which turns it into
// an error dict instead of a Python exception.
struct ShapeError {
  std::string message;
};

std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// Absent or None counts as empty: nullptr.
PyObject* member(PyObject* map, const char* key) {
  // Folds a missing key and a None value into nullptr, so read_map skips that section in both
  // cases.
  PyObject* v = PyDict_GetItemString(map, key);  // borrowed
  return v == Py_None ? nullptr : v;
}

// where is the Python-style path of the value, such as before['edges'][3]['caller'], and opens the
// message. The bytes are copied, because the buffer belongs to the str object and the diff runs
// later without the GIL.
std::string text_of(PyObject* o, const std::string& where) {
  if (!PyUnicode_Check(o)) throw ShapeError{where + " must be str, not " + type_name(o)};
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) {
    // A str with lone surrogates has no UTF-8 form. The Python error must be cleared, since the
    // caller returns a normal dict and no error may be pending then.
    PyErr_Clear();
    throw ShapeError{where + " is not encodable text"};
  }
  return std::string(s, static_cast<size_t>(n));
}

std::string key_text(PyObject* k, const std::string& where) { return text_of(k, where + " key"); }

// Copies the facts that the diff needs out of one Python map and stops at the first wrong shape.
// side is "before" or "after" and begins each message. An absent or None section leaves its vector
// empty.
ed::MapFacts read_map(PyObject* map, const std::string& side) {
  ed::MapFacts f;
  if (!PyDict_Check(map)) throw ShapeError{side + " must be a map, not " + type_name(map)};
  if (PyObject* edges = member(map, "edges")) {
    std::string where = side + "['edges']";
    if (!PyList_Check(edges) && !PyTuple_Check(edges))
      throw ShapeError{where + " must be a list, not " + type_name(edges)};
    nb::object seq = nb::borrow(edges);
    Py_ssize_t i = 0;
    for (nb::handle e : seq) {
      std::string at = where + "[" + std::to_string(i++) + "]";
      if (!PyDict_Check(e.ptr())) throw ShapeError{at + " must be a map, not " + type_name(e.ptr())};
      // Looked up directly and not through member, so a None caller counts as present and is then
      // refused by text_of as "must be str, not NoneType".
      PyObject* caller = PyDict_GetItemString(e.ptr(), "caller");
      PyObject* callee = PyDict_GetItemString(e.ptr(), "callee");
      if (!caller) throw ShapeError{at + " has no 'caller'"};
      if (!callee) throw ShapeError{at + " has no 'callee'"};
      f.edges.emplace_back(text_of(caller, at + "['caller']"), text_of(callee, at + "['callee']"));
    }
  }
  if (PyObject* symbols = member(map, "symbols")) {
    std::string where = side + "['symbols']";
    if (!PyDict_Check(symbols)) throw ShapeError{where + " must be a map, not " + type_name(symbols)};
    PyObject *k, *v;
    // PyDict_Next needs its position to start at 0. Only the symbol names are kept; the values are
    // neither read nor checked.
    Py_ssize_t pos = 0;
    while (PyDict_Next(symbols, &pos, &k, &v)) f.symbols.push_back(key_text(k, where));
  }
  if (PyObject* defs = member(map, "defs")) {
    std::string where = side + "['defs']";
    if (!PyDict_Check(defs)) throw ShapeError{where + " must be a map of maps, not " + type_name(defs)};
    PyObject *sk, *sv;
    Py_ssize_t spos = 0;
    while (PyDict_Next(defs, &spos, &sk, &sv)) {
      // The id is moved into the scope first, and the message path is then built from scope.id.
      ed::MapFacts::Scope scope{key_text(sk, where), {}};
      std::string at = where + "[" + sorvo::text::repr(scope.id) + "]";
      if (!PyDict_Check(sv)) throw ShapeError{at + " must be a map, not " + type_name(sv)};
      PyObject *nk, *nv;
      Py_ssize_t npos = 0;
      while (PyDict_Next(sv, &npos, &nk, &nv)) {
        std::string name = key_text(nk, at);
        std::string entries_at = at + "[" + sorvo::text::repr(name) + "]";
        if (!PyList_Check(nv)) throw ShapeError{entries_at + " must be a list, not " + type_name(nv)};
        Py_ssize_t n = PyList_GET_SIZE(nv);
        // A name with an empty list is kept with nullopt, which differs from the empty string
        // given to a last entry without rhs.
        if (n == 0) {
          scope.names.emplace_back(std::move(name), std::nullopt);
          continue;
        }
        // Only the last entry counts, and earlier ones are not even checked: [{"rhs": "1"},
        // {"rhs": "2"}] gives "2", [{}] gives "" and [] gives nullopt.
        PyObject* last = PyList_GET_ITEM(nv, n - 1);
        std::string last_at = entries_at + "[" + std::to_string(n - 1) + "]";
        if (!PyDict_Check(last)) throw ShapeError{last_at + " must be a map, not " + type_name(last)};
        PyObject* rhs = PyDict_GetItemString(last, "rhs");
        scope.names.emplace_back(std::move(name),
                                 rhs && rhs != Py_None ? text_of(rhs, last_at + "['rhs']") : std::string());
      }
      f.defs.push_back(std::move(scope));
    }
  }
  return f;
}

// The cap as a slice bound takes it: anything with __index__; values beyond
// 64 bits keep all entries or none.
long long read_cap(PyObject* o) {
  // PyNumber_Index takes ints, bools and objects with __index__, and fails for floats, strings and
  // None.
  sorvo::py::Ref index(PyNumber_Index(o));
  if (!index) {
    PyErr_Clear();
    throw ShapeError{"cap must be an integer"};
  }
  int overflow = 0;
  // Needs no test for a pending error: index is already an int, so a result of -1 without overflow
  // is the value itself.
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  return v;
}

void bind(nb::module_& m) {
  m.def(
      "static_diff",
      [](nb::handle before, nb::handle after, nb::handle cap_arg) -> nb::object {
        // Both maps are copied into C++ structures here, which is what allows static_diff to run
        // with the GIL released.
        ed::MapFacts b, a;
        long long cap = 0;
        // The arguments are read in the order before, after, cap, so when several are wrong the
        // first of them is the one reported.
        try {
          b = read_map(before.ptr(), "before");
          a = read_map(after.ptr(), "after");
          cap = read_cap(cap_arg.ptr());
        } catch (const ShapeError& e) {
          nb::dict err;
          err["error"] = nb::str(("static_diff: " + e.message).c_str());
          return err;
        }
        sorvo::Value rec = sorvo::py::without_gil([&] { return ed::static_diff(b, a, cap); });
        return sorvo::nbs::to_py(rec);
      },
      nb::arg("before").none(), nb::arg("after").none(), nb::arg("cap").none() = 10,
      "Call edges and symbols that appeared or vanished between two enriched maps, and module-level\n"
      "and CSS values that changed, appeared or vanished.");
}

}  // namespace

SORVO_BINDER("editor", 500, bind);
