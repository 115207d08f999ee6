// Test hooks of the directory driver: the compile with a pinned number of
// analysis threads, so a test can hold a threaded run against a sequential one;
// the map writer on any artifact, with a sink that can fail part way.
#include <nanobind/stl/string.h>

#include <string>

#include "cartograph2/driver/map_json.h"
#include "cartograph2/driver/py_driver.h"
#include "common/depth_guard.h"
#include "common/errors.h"
#include "common/nb_support.h"

namespace nb = nanobind;

namespace {

// Copies the pieces, as a file does; throws once more than `room` bytes came
// (no bound when negative).
struct PiecesSink : sorvo::cartograph2::driver::MapSink {
  long long room;
  std::string text;
  explicit PiecesSink(long long r) : room(r) {}
  void append(std::string_view piece) override {
    if (room >= 0 && text.size() + piece.size() > static_cast<size_t>(room)) throw sorvo::ValueError("sink full");
    text += piece;
  }
};

// An array nested deeper than any writer may go.
sorvo::Value too_deep() {
  sorvo::Value v{sorvo::Array()};
  for (int i = sorvo::host_recursion_limit() + 10; i > 0; --i) {
    sorvo::Array a;
    a.push_back(std::move(v));
    v = sorvo::Value(std::move(a));
  }
  return v;
}

void bind_driver_hooks(nb::module_& m) {
  m.def(
      "driver_analyze_directory",
      [](nb::handle target, unsigned threads, nb::handle on_progress) {
        namespace pd = sorvo::cartograph2::pydriver;
        return sorvo::nbs::steal_or_throw(
            pd::analyze_directory(target.ptr(), Py_None, on_progress.ptr(), Py_None, threads));
      },
      nb::arg("target"), nb::arg("threads"), nb::arg("on_progress").none() = nb::none());
  // The compact ASCII text write_map gives the sink for `art`. With
  // sink_room >= 0 the sink fails past that many bytes; with too_deep_at >= 0
  // that element of the artifact's first array is nested too deep to write.
  m.def(
      "map_text",
      [](nb::handle art, unsigned threads, long long sink_room, long long too_deep_at) {
        sorvo::Value v = sorvo::nbs::from_py(art);
        if (!v.is_object()) throw sorvo::TypeError("art must be a dict");
        if (too_deep_at >= 0)
          for (auto& [key, table] : v.as_object())
            if (table.is_array()) {
              table.as_array().at(static_cast<size_t>(too_deep_at)) = too_deep();
              break;
            }
        sorvo::json::DumpOptions opt;
        opt.compact = true;
        PiecesSink sink(sink_room);
        sorvo::py::without_gil([&] {
          sorvo::cartograph2::driver::write_map(std::move(v.as_object()), opt, threads, sink);
        });
        return sink.text;
      },
      nb::arg("art"), nb::arg("threads"), nb::arg("sink_room") = -1, nb::arg("too_deep_at") = -1);
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 80, bind_driver_hooks);
