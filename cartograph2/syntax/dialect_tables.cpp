/*
 * Copies the tables of the Python module dialects into one C++ Tables value, checking the shape of
 * the values on the way. ensure_loaded() imports the module and has load() fill the tables through
 * small converters, each of which gets the table's name for its error text. get() then serves the
 * finished copy without touching Python. The call to ensure_loaded() has to come first, because
 * get() does not load by itself.
 */
#include "cartograph2/syntax/dialect_tables.h"

#include <Python.h>

#include <memory>

#include "common/errors.h"
#include "common/pyconv.h"

namespace sorvo::cartograph2::dialect_tables {

namespace {

using sorvo::py::Ref;

// No lock guards this pointer: readers on other threads rely on ensure_loaded() having finished
// before they start.
std::unique_ptr<Tables> g_tables;  // written once under the GIL, read-only afterwards

[[noreturn]] void shape_error(const char* table, const char* what) {
  throw sorvo::TypeError(std::string("dialects.") + table + ": " + what);
}

// Nothing is converted with str(): a number or None where a name belongs is a shape error.
std::string to_str(PyObject* o, const char* table) {
  if (!PyUnicode_Check(o)) shape_error(table, "expected a str");
  return sorvo::py::str_utf8(o);
}

// Iterates any iterable (list, tuple, set, frozenset, dict keys).
template <class F>
void each(PyObject* o, const char* table, F&& f) {
  Ref it(PyObject_GetIter(o));
  if (!it) {
    // Python's own error is dropped because the exception thrown next replaces it and names the
    // table.
    PyErr_Clear();
    shape_error(table, "expected an iterable");
  }
  while (PyObject* raw = PyIter_Next(it.get())) {
    // PyIter_Next gives a new reference; the Ref releases it after each round, also when f throws,
    // so f has to copy what it keeps.
    Ref item(raw);
    f(item.get());
  }
  // A null from PyIter_Next means either the end or a failure inside the iterator; only the error
  // indicator tells them apart.
  if (PyErr_Occurred()) throw sorvo::PythonError();
}

// Iterates a mapping's items as (key, value).
template <class F>
void each_item(PyObject* o, const char* table, F&& f) {
  if (!PyDict_Check(o)) shape_error(table, "expected a dict");
  // Key and value are borrowed, and PyDict_Next needs a dict whose size does not change, so f may
  // read but must not add or remove entries.
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(o, &pos, &k, &v)) f(k, v);
}

// The items of a fixed-length sequence row (tuple or list).
std::vector<PyObject*> row_items(PyObject* o, size_t n, const char* table) {
  if (!PyTuple_Check(o) && !PyList_Check(o)) shape_error(table, "expected a tuple row");
  // The exact length is checked here so that callers can index the result without a test. The
  // items are borrowed and last only as long as the row does.
  if (static_cast<size_t>(PySequence_Size(o)) != n) shape_error(table, "row of the wrong length");
  std::vector<PyObject*> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(PyTuple_Check(o) ? PyTuple_GET_ITEM(o, i) : PyList_GET_ITEM(o, i));
  return out;
}

StrSet str_set(PyObject* o, const char* table) {
  StrSet out;
  each(o, table, [&](PyObject* x) { out.insert(to_str(x, table)); });
  return out;
}

// Keeps order and duplicates, unlike str_set; Kinds builds its list of base fields in this same
// order.
std::vector<std::string> str_seq(PyObject* o, const char* table) {
  std::vector<std::string> out;
  each(o, table, [&](PyObject* x) { out.push_back(to_str(x, table)); });
  return out;
}

StrMap<std::string> str_map(PyObject* o, const char* table) {
  StrMap<std::string> out;
  each_item(o, table, [&](PyObject* k, PyObject* v) { out.emplace(to_str(k, table), to_str(v, table)); });
  return out;
}

// A language-keyed table whose rows are converted by `conv`.
template <class V, class Conv>
StrMap<V> by_language(PyObject* o, const char* table, Conv&& conv) {
  StrMap<V> out;
  each_item(o, table, [&](PyObject* k, PyObject* v) { out.emplace(to_str(k, table), conv(v)); });
  return out;
}

void load(PyObject* mod, Tables& t) {
  // The Ref returned here is a temporary that lives to the end of the calling statement, which
  // keeps the table alive while it is converted. A missing attribute leaves Python's error set.
  auto get = [&](const char* name) {
    Ref v(PyObject_GetAttrString(mod, name));
    if (!v) throw sorvo::PythonError();
    return v;
  };
  {
    const char* n = "PARAM_DEFAULT_NODES";
    t.PARAM_DEFAULT_NODES = by_language<StrMap<std::optional<std::string>>>(get(n).get(), n, [&](PyObject* row) {
      StrMap<std::optional<std::string>> r;
      each_item(row, n, [&](PyObject* k, PyObject* v) {
        // None becomes an entry holding nullopt, which stays distinct from a node type that has no
        // entry at all.
        r.emplace(to_str(k, n), v == Py_None ? std::nullopt : std::optional<std::string>(to_str(v, n)));
      });
      return r;
    });
  }
  // The loops over (name, destination) pairs need one pointer type per list, so the tables are
  // grouped by their C++ type. A new table goes into the group with the same type.
  for (auto [n, dst] : {std::pair{"SYNTH_TYPE_NODES", &t.SYNTH_TYPE_NODES}, std::pair{"MACRO_NODES", &t.MACRO_NODES}})
    *dst = by_language<StrMap<std::string>>(get(n).get(), n, [&](PyObject* row) { return str_map(row, n); });
  for (auto [n, dst] : {std::pair{"RECORD_TYPE_NODES", &t.RECORD_TYPE_NODES},
                        std::pair{"TYPE_ALIAS_NODES", &t.TYPE_ALIAS_NODES},
                        std::pair{"SYNTH_CTOR_NODES", &t.SYNTH_CTOR_NODES}})
    *dst = str_map(get(n).get(), n);
  {
    const char* n = "SYNTH_FN_NODES";
    t.SYNTH_FN_NODES = by_language<StrSet>(get(n).get(), n, [&](PyObject* row) { return str_set(row, n); });
  }
  {
    const char* n = "RECEIVER_METHOD_NODES";
    t.RECEIVER_METHOD_NODES = by_language<std::pair<std::string, std::string>>(get(n).get(), n, [&](PyObject* row) {
      auto it = row_items(row, 2, n);
      return std::pair{to_str(it[0], n), to_str(it[1], n)};
    });
  }
  for (auto [n, dst] : {std::pair{"COMMENT_NODE_TYPES", &t.COMMENT_NODE_TYPES},
                        std::pair{"BASE_CLAUSE_CHILD_TYPES", &t.BASE_CLAUSE_CHILD_TYPES},
                        std::pair{"BASE_LIST_SPLIT_CHILD_TYPES", &t.BASE_LIST_SPLIT_CHILD_TYPES},
                        std::pair{"FIELD_NODE_EXACT", &t.FIELD_NODE_EXACT},
                        std::pair{"CPP_TRANSPARENT_WRAPPERS", &t.CPP_TRANSPARENT_WRAPPERS}})
    *dst = str_set(get(n).get(), n);
  for (auto [n, dst] : {std::pair{"BASE_NAMED_CHILDREN_FIELDS", &t.BASE_NAMED_CHILDREN_FIELDS},
                        std::pair{"BASE_CLAUSE_KEYWORDS", &t.BASE_CLAUSE_KEYWORDS},
                        std::pair{"BASE_LIST_SPLIT_TOKENS", &t.BASE_LIST_SPLIT_TOKENS},
                        std::pair{"FIELD_NODE_SUBSTRINGS", &t.FIELD_NODE_SUBSTRINGS}})
    *dst = str_seq(get(n).get(), n);
  {
    const char* n = "BASE_TEXT_FIELDS";
    each(get(n).get(), n, [&](PyObject* row) {
      auto it = row_items(row, 2, n);
      t.BASE_TEXT_FIELDS.emplace_back(to_str(it[0], n), to_str(it[1], n));
    });
  }
  {
    const char* n = "BASE_MIXIN_SHAPES";
    each(get(n).get(), n, [&](PyObject* row) {
      auto it = row_items(row, 5, n);
      // The values fill MixinShape by position. Four of them are strings, so reordering the
      // struct's members would still compile but put names in the wrong fields.
      t.BASE_MIXIN_SHAPES.push_back(
          {to_str(it[0], n), to_str(it[1], n), to_str(it[2], n), to_str(it[3], n), str_set(it[4], n)});
    });
  }
  {
    const char* n = "GO_EMBED_SHAPES";
    each(get(n).get(), n, [&](PyObject* row) {
      auto it = row_items(row, 3, n);
      t.GO_EMBED_SHAPES.push_back({to_str(it[0], n), to_str(it[1], n), to_str(it[2], n)});
    });
  }
  t.GO_TYPE_KINDS = str_map(get("GO_TYPE_KINDS").get(), "GO_TYPE_KINDS");
  t.CPP_TYPE_KINDS = str_map(get("CPP_TYPE_KINDS").get(), "CPP_TYPE_KINDS");
}

}  // namespace

void ensure_loaded() {
  if (g_tables) return;
  Ref mod(PyImport_ImportModule("dialects"));
  if (!mod) throw sorvo::PythonError();
  // Filled aside and moved into g_tables last: if a table throws, g_tables stays null and a later
  // call starts over.
  auto t = std::make_unique<Tables>();
  load(mod.get(), *t);
  g_tables = std::move(t);
}

const Tables& get() {
  // Throws instead of loading on demand, because loading needs the GIL and a caller here may not
  // hold it.
  if (!g_tables) throw sorvo::ValueError("dialect tables not loaded");
  return *g_tables;
}

}  // namespace sorvo::cartograph2::dialect_tables
