// Pieces shared by the test hooks of the resolution passes.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cartograph2/files/file_tables.h"
#include "cartograph2/resolution/name_table.h"
#include "common/nb_support.h"

namespace sorvo::testhooks {

namespace nb = nanobind;

// The records a pass reads, from a plain list of dicts. The passes read the
// language tables (bindings parsers, the ladder's rules), so they are loaded
// first.
inline Array records(nb::handle h) {
  cartograph2::ensure_files_tables_loaded();
  Value v = nbs::from_py(h);
  if (!v.is_array()) throw TypeError("results must be a list");
  return std::move(v.as_array());
}

// One name's candidate list, empty when the table has none.
inline const std::vector<std::string>& candidates(const cartograph2::resolution::NameTable& t,
                                                  std::string_view name) {
  static const std::vector<std::string> none;
  const auto* l = t.find(name);
  return l ? *l : none;
}

// Runs native work with the GIL released.
template <class F>
auto native(F&& f) {
  return py::without_gil(std::forward<F>(f));
}

}  // namespace sorvo::testhooks
