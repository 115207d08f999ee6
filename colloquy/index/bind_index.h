// The host class of the code index, for binding files that add its methods
// (data flow, grep, listings): define them with def_index_method at a binder
// order after the class's (200).
#pragma once
#include <memory>

#include "colloquy/index/code_index.h"
#include "common/nb_support.h"

namespace sorvo::colloquy::index {

struct PyCodeIndex {
  std::unique_ptr<CodeIndex> ix;
};

template <class F, class... Extra>
void def_index_method(const char* name, F&& f, const Extra&... extra) {
  nanobind::handle cls = nanobind::type<PyCodeIndex>();
  nanobind::cpp_function_def(std::forward<F>(f), nanobind::scope(cls), nanobind::name(name), nanobind::is_method(),
                             extra...);
}

// The index behind a host object, or the host's TypeError.
inline CodeIndex& index_of(PyCodeIndex& self) {
  if (!self.ix) throw nanobind::type_error("CodeIndex is not initialised");
  return *self.ix;
}

// A query's record handed to the host (None for a null record).
inline nanobind::object give_record(Ref r) {
  if (!r) return nanobind::none();
  return nanobind::steal(r.release());
}

}  // namespace sorvo::colloquy::index
