// Test hooks of the freshness layer: a callable run on each listed path
// before its status is taken (to make a file vanish mid-walk), and one that
// can fail the rename that puts a cache file in place.
#include <nanobind/stl/string.h>

#include <string>

#include "colloquy/freshness/cache_files.h"
#include "colloquy/freshness/live_walk.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace fr = sorvo::freshness;

namespace {

void bind_freshness_hooks(nb::module_& m) {
  m.def(
      "set_walk_probe",
      [](nb::object fn) {
        if (fn.is_none()) {
          fr::walk_probe() = nullptr;
          return;
        }
        fr::walk_probe() = [fn](const std::string& path) {
          nb::object name = nb::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), (Py_ssize_t)path.size()));
          fn(name);
        };
      },
      nb::arg("fn").none());
  m.def(
      "set_rename_probe",
      [](nb::object fn) {
        if (fn.is_none()) {
          fr::rename_probe() = nullptr;
          return;
        }
        fr::rename_probe() = [fn](const std::string& tmp, const std::string& path) {
          nb::gil_scoped_acquire gil;
          return nb::cast<int>(fn(nb::str(tmp.c_str()), nb::str(path.c_str())));
        };
      },
      nb::arg("fn").none());
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 300, bind_freshness_hooks);
