#include "cartograph2/driver/map_json.h"

#include <algorithm>
#include <vector>

#include "cartograph2/driver/parallel_files.h"

namespace sorvo::cartograph2::driver {

namespace {

// Elements per buffer: enough that a run's own overhead does not show, few
// enough that the runs share out evenly over the threads.
constexpr size_t kRunElements = 256;

void dump_key(std::string& out, std::string_view key, const json::DumpOptions& opt) {
  json::dump_to(out, Value(key), opt);
  out += ':';
}

// Array elements or object members [begin, end) of `v`, comma-separated,
// each freed once written.
void dump_run(std::string& out, Value& v, size_t begin, size_t end, const json::DumpOptions& opt) {
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += ',';
    if (v.is_array()) {
      Value& e = v.as_array()[i];
      json::dump_to(out, e, opt);
      e = Value();
    } else {
      auto& [key, e] = v.as_object().items()[i];
      dump_key(out, key, opt);
      json::dump_to(out, e, opt);
      e = Value();
    }
  }
}

}  // namespace

std::string dump_map(Object&& art, const json::DumpOptions& opt, unsigned threads) {
  // Every run of every table, in output order.
  struct Run {
    Value* table;
    size_t begin, end;
  };
  std::vector<Run> runs;
  for (auto& [key, value] : art) {
    size_t n = value.is_array() ? value.as_array().size() : value.is_object() ? value.as_object().size() : 0;
    for (size_t b = 0; b < n; b += kRunElements) runs.push_back({&value, b, std::min(n, b + kRunElements)});
  }
  std::vector<std::string> text(runs.size());
  for_each_file(runs.size(), threads, [&](size_t i, unsigned) {
    dump_run(text[i], *runs[i].table, runs[i].begin, runs[i].end, opt);
  });

  size_t total = 2;
  for (const std::string& t : text) total += t.size() + 1;
  std::string out;
  out.reserve(total + 64 * art.size());
  out += '{';
  size_t r = 0;
  bool first = true;
  for (auto& [key, value] : art) {
    if (!first) out += ',';
    first = false;
    dump_key(out, key, opt);
    if (!value.is_array() && !value.is_object()) {
      json::dump_to(out, value, opt);
      continue;
    }
    out += value.is_array() ? '[' : '{';
    for (bool first_run = true; r < runs.size() && runs[r].table == &value; ++r, first_run = false) {
      if (!first_run) out += ',';
      out += text[r];
      std::string().swap(text[r]);
    }
    out += value.is_array() ? ']' : '}';
    value = Value();
  }
  out += '}';
  return out;
}

}  // namespace sorvo::cartograph2::driver
