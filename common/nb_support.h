// Shared by the binding modules only (nanobind is not part of the core library).
#pragma once
#include <nanobind/nanobind.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/pyconv.h"

namespace sorvo::nbs {

namespace nb = nanobind;

inline void register_translators() {
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const sorvo::PythonError&) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "native error without a Python exception");
    } catch (const sorvo::RecursionLimitError& e) {
      PyErr_SetString(PyExc_RecursionError, e.what());
    } catch (const sorvo::ValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const sorvo::TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const sorvo::KeyError& e) {
      nb::str key(e.what());
      PyErr_SetObject(PyExc_KeyError, key.ptr());
    }
  });
}

// Steals a new reference from the core, raising the pending Python error on null.
inline nb::object steal_or_throw(PyObject* o) {
  if (!o) throw nb::python_error();
  return nb::steal(o);
}

inline nb::object to_py(const sorvo::Value& v) { return steal_or_throw(sorvo::py::to_python(v)); }

inline sorvo::Value from_py(nb::handle h) {
  try {
    return sorvo::py::from_python(h.ptr());
  } catch (const sorvo::PythonError&) {
    throw nb::python_error();
  }
}

// Binding registry. A subsystem's binding file (bind_*.cpp, compiled into the
// module, not the core) registers a binder with SORVO_BINDER; the module's init
// runs its module's binders in ascending order after its own start-up.
using Binder = void (*)(nb::module_&);
struct BinderEntry {
  const char* module;
  int order;
  Binder fn;
};
inline std::vector<BinderEntry>& binder_registry() {
  static std::vector<BinderEntry> entries;
  return entries;
}
struct BinderRegistrar {
  BinderRegistrar(const char* module, int order, Binder fn) { binder_registry().push_back({module, order, fn}); }
};
inline void run_binders(const char* module, nb::module_& m) {
  std::vector<BinderEntry> mine;
  for (const auto& e : binder_registry())
    if (std::string_view(e.module) == module) mine.push_back(e);
  std::stable_sort(mine.begin(), mine.end(), [](const BinderEntry& a, const BinderEntry& b) { return a.order < b.order; });
  for (const auto& e : mine) e.fn(m);
}
#define SORVO_BINDER_CAT2(a, b) a##b
#define SORVO_BINDER_CAT(a, b) SORVO_BINDER_CAT2(a, b)
#define SORVO_BINDER(module, order, fn) \
  static ::sorvo::nbs::BinderRegistrar SORVO_BINDER_CAT(sorvo_binder_, __LINE__)(module, order, fn)

// Imports another deliverable (or the host module) at init, raising on failure.
inline nb::module_ import_module(const char* name) { return nb::module_::import_(name); }

}  // namespace sorvo::nbs
