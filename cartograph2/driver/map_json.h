// The map's compact JSON text, written from several threads: each table is
// cut into runs of elements dumped into their own buffers and passed on in
// order, so the text is that of one json dump of the whole artifact.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/value.h"

namespace sorvo::cartograph2::driver {

// Takes the map's text piece by piece, in order.
class MapSink {
 public:
  virtual ~MapSink() = default;
  virtual void append(std::string_view piece) = 0;
  // A piece the sink may keep instead of copying.
  virtual void give(std::string&& piece) { append(piece); }
};

// `opt` must be compact (no indent). Each piece goes to the sink as soon as
// the text before it has, so that the text is never whole in memory. The
// artifact is freed on the disposal threads once written.
void write_map(Object&& art, const json::DumpOptions& opt, unsigned threads, MapSink& sink);

// write_map into one string.
std::string dump_map(Object&& art, const json::DumpOptions& opt, unsigned threads);

}  // namespace sorvo::cartograph2::driver
