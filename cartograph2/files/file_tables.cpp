/*
 * Copies the Python dialects tables into one C++ FileTables object and answers file name lookups
 * from it. A load builds the whole object first and publishes it through a single atomic pointer,
 * so readers see either nothing or a complete set. Loading uses the Python API and turns its
 * errors into C++ exceptions; the lookups touch only the C++ copy and need a finished load before
 * them.
 */
#include "cartograph2/files/file_tables.h"

#include <Python.h>

#include <atomic>
#include <stdexcept>

#include "cartograph2/files/cpp_header_probe.h"
#include "common/errors.h"
#include "common/pyconv.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

using py::Ref;

// Null until the first successful load; once set it is not replaced, so references from
// files_tables() stay valid.
std::atomic<FileTables*> g_tables{nullptr};

Ref attr(PyObject* o, const char* name) { return Ref(PyObject_GetAttrString(o, name)); }

// Rejects anything but a str instead of converting it, and names the table in the error.
std::string as_str(PyObject* o, const char* what) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "dialects table %s: expected str, got %.80s", what, Py_TYPE(o)->tp_name);
    throw PythonError();
  }
  return py::str_utf8(o);
}

// The callback gets a borrowed reference that is released after each step, so it must copy what it
// keeps.
template <class F>
void for_each_item(PyObject* iterable, F&& f) {
  Ref it(PyObject_GetIter(iterable));
  it.check();
  for (;;) {
    Ref item(PyIter_Next(it.get()));
    if (!item) break;
    f(item.get());
  }
  // PyIter_Next returns null both at the end and on an error; only the error indicator tells them
  // apart.
  if (PyErr_Occurred()) throw PythonError();
}

template <class F>
void for_each_pair(PyObject* mapping, F&& f) {
  Ref items(PyMapping_Items(mapping));
  items.check();
  for_each_item(items.get(), [&](PyObject* kv) {
    if (!PyTuple_Check(kv) || PyTuple_GET_SIZE(kv) != 2) throw sorvo::TypeError("mapping item is not a pair");
    f(PyTuple_GET_ITEM(kv, 0), PyTuple_GET_ITEM(kv, 1));
  });
}

// Mapping lookup: nullopt when the key is absent (other errors raise).
std::optional<Ref> get_item(PyObject* mapping, const char* key) {
  // A row that is not a mapping reads as one without the key, so it does not stop the load.
  if (!PyMapping_Check(mapping)) return std::nullopt;
  PyObject* v = PyMapping_GetItemString(mapping, key);
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PythonError();
    PyErr_Clear();
    return std::nullopt;
  }
  return Ref(v);
}

bool truthy(PyObject* o) {
  int t = PyObject_IsTrue(o);
  if (t < 0) throw PythonError();
  return t != 0;
}

// Fills the row in stages and returns at the first part with the wrong shape. The flags
// has_targets, targets_pair and params_mapping record how far it got.
ImportTargetsRow read_targets(PyObject* row) {
  ImportTargetsRow t;
  auto targets = get_item(row, "targets");
  if (!targets) return t;
  t.has_targets = true;
  PyObject* tv = targets->get();
  // A str is excluded by name because a two-character string is also a sequence of length 2.
  // PySequence_Size may leave an exception set, hence the clear before returning.
  if (!PySequence_Check(tv) || PyUnicode_Check(tv) || PySequence_Size(tv) != 2) {
    PyErr_Clear();
    return t;
  }
  Ref name(PySequence_GetItem(tv, 0));
  Ref params(PySequence_GetItem(tv, 1));
  name.check();
  params.check();
  t.targets_pair = true;
  if (PyUnicode_Check(name.get())) t.strategy = py::str_utf8(name.get());
  t.params_mapping = PyMapping_Check(params.get()) != 0;
  if (!t.params_mapping) return t;
  if (auto v = get_item(params.get(), "all")) t.all = truthy(v->get());
  if (auto v = get_item(params.get(), "pattern")) {
    PyObject* p = v->get();
    // A compiled pattern is accepted as well as its text.
    Ref text = PyUnicode_Check(p) ? Ref::borrow(p) : attr(p, "pattern");
    long flags = 0;
    if (!PyUnicode_Check(p)) {
      Ref f = attr(p, "flags");
      flags = PyLong_AsLong(f.check());
      // PyLong_AsLong returns -1 for a failure and for a real -1, so the error indicator decides.
      if (flags == -1 && PyErr_Occurred()) throw PythonError();
    }
    t.pattern = as_str(text.check(), "IMPORT_CONFIG pattern");
    // A pattern that does not compile keeps its text and the error message while regex stays null,
    // and loading goes on.
    try {
      t.regex = std::make_shared<re::Regex>(*t.pattern, re_flags_from_host(flags));
    } catch (const re::PatternError& e) {
      t.pattern_error = e.what();
    }
  }
  if (auto v = get_item(params.get(), "prefixes")) {
    std::vector<std::string> pre;
    for_each_item(v->get(), [&](PyObject* s) { pre.push_back(as_str(s, "IMPORT_CONFIG prefixes")); });
    t.prefixes = std::move(pre);
  }
  if (auto v = get_item(params.get(), "suffix")) t.suffix = as_str(v->get(), "IMPORT_CONFIG suffix");
  if (auto v = get_item(params.get(), "alias_eq")) t.alias_eq = truthy(v->get());
  return t;
}

std::unique_ptr<FileTables> read_all() {
  Ref mod(PyImport_ImportModule("dialects"));
  mod.check();
  auto t = std::make_unique<FileTables>();

  Ref ext = attr(mod.get(), "EXTENSION_TO_LANGUAGE");
  for_each_pair(ext.check(), [&](PyObject* k, PyObject* v) {
    t->extension_to_language.emplace(as_str(k, "EXTENSION_TO_LANGUAGE"), as_str(v, "EXTENSION_TO_LANGUAGE"));
  });

  Ref skip = attr(mod.get(), "DEFAULT_SKIP_DIRS");
  for_each_item(skip.check(), [&](PyObject* s) { t->default_skip_dirs.push_back(as_str(s, "DEFAULT_SKIP_DIRS")); });

  Ref cpp = attr(mod.get(), "_CPP_ONLY_RE");
  PyObject* c = cpp.check();
  // With None, cpp_only_re stays null and cpp_only_stock stays false.
  if (c != Py_None) {
    Ref text = PyUnicode_Check(c) ? Ref::borrow(c) : attr(c, "pattern");
    long flags = 0;
    if (!PyUnicode_Check(c)) {
      Ref f = attr(c, "flags");
      flags = PyLong_AsLong(f.check());
      if (flags == -1 && PyErr_Occurred()) throw PythonError();
    }
    std::string pattern = as_str(text.check(), "_CPP_ONLY_RE");
    // Unlike the import patterns, a compile error is not caught here and ends the load.
    t->cpp_only_re = std::make_unique<re::Regex>(pattern, re_flags_from_host(flags));
    // The comparison uses the host's own flags, not the translated ones. A pattern given as plain
    // text has flags 0 and so never counts as stock, which requires 8 | 32 = 40.
    t->cpp_only_stock = is_stock_cpp_only_pattern(pattern, flags);
  }

  Ref cfg = attr(mod.get(), "IMPORT_CONFIG");
  for_each_pair(cfg.check(), [&](PyObject* k, PyObject* row) {
    ImportConfigRow r;
    r.targets = read_targets(row);
    // A bindings value that is not a str is left unset instead of raising.
    if (auto b = get_item(row, "bindings"))
      if (PyUnicode_Check(b->get())) r.bindings = py::str_utf8(b->get());
    t->import_config.emplace(as_str(k, "IMPORT_CONFIG"), std::move(r));
  });

  Ref implicit = attr(mod.get(), "IMPLICIT_THIS_LANGS");
  for_each_item(implicit.check(), [&](PyObject* s) { t->implicit_this_langs.insert(as_str(s, "IMPLICIT_THIS_LANGS")); });
  Ref shared = attr(mod.get(), "SHARED_NAMESPACE_LANGS");
  for_each_item(shared.check(),
                [&](PyObject* s) { t->shared_namespace_langs.insert(as_str(s, "SHARED_NAMESPACE_LANGS")); });

  Ref builtins(PyImport_ImportModule("builtins"));
  Ref names(PyObject_Dir(builtins.check()));
  for_each_item(names.check(), [&](PyObject* s) { t->python_builtins.insert(as_str(s, "dir(builtins)")); });
  return t;
}

}  // namespace

// The numbers are Python's re flag bits; bits not listed are dropped. Host flags 40 (8 + 32)
// become MULTILINE alone.
uint32_t re_flags_from_host(long host_flags) {
  uint32_t f = 0;
  if (host_flags & 2) f |= re::IGNORECASE;
  if (host_flags & 8) f |= re::MULTILINE;
  if (host_flags & 16) f |= re::DOTALL;
  if (host_flags & 64) f |= re::VERBOSE;
  if (host_flags & 256) f |= re::ASCII;
  return f;
}

void ensure_files_tables_loaded() {
  if (g_tables.load(std::memory_order_acquire)) return;
  std::unique_ptr<FileTables> fresh = read_all();
  // The exchange succeeds only while the pointer is still null. The winner releases ownership to
  // the global; a loser's copy is freed when fresh goes out of scope.
  FileTables* expected = nullptr;
  // Another thread may have loaded them while the import ran; keep the first.
  if (g_tables.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) fresh.release();
}

const FileTables& files_tables() {
  FileTables* t = g_tables.load(std::memory_order_acquire);
  if (!t) throw std::logic_error("file analysis tables are not loaded");
  return *t;
}

std::string file_extension_lower(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  size_t dot = name.rfind('.');
  // "src/A.TXT" gives ".txt" and "x.tar.gz" gives ".gz". ".profile" (dot at 0) and "name."
  // (nothing after the dot) give an empty string.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string_view ext = name.substr(dot);
  // Names are bytes; an extension that is not UTF-8 matches no table key.
  return text::is_valid_utf8(ext) ? text::lower(ext) : std::string(ext);
}

// No extension and an unknown one both give an empty string. The tables are consulted only when
// there is an extension, so only then can an early call throw.
std::string language_for_filename(std::string_view name) {
  std::string ext = file_extension_lower(name);
  if (ext.empty()) return {};
  const auto& m = files_tables().extension_to_language;
  auto it = m.find(ext);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace sorvo::cartograph2
