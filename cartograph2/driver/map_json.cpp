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

void write_map(Object&& art, const json::DumpOptions& opt, unsigned threads, MapSink& sink) {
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
  sink.expect(total + 64 * art.size());
  // Keys, brackets and scalars gather here between runs.
  std::string glue = "{";
  size_t r = 0;
  bool first = true;
  for (auto& [key, value] : art) {
    if (!first) glue += ',';
    first = false;
    dump_key(glue, key, opt);
    if (!value.is_array() && !value.is_object()) {
      json::dump_to(glue, value, opt);
      continue;
    }
    glue += value.is_array() ? '[' : '{';
    for (bool first_run = true; r < runs.size() && runs[r].table == &value; ++r, first_run = false) {
      if (!first_run) glue += ',';
      sink.append(glue);
      glue.clear();
      sink.append(text[r]);
      std::string().swap(text[r]);
    }
    glue += value.is_array() ? ']' : '}';
    value = Value();
  }
  glue += '}';
  sink.append(glue);
}

std::string dump_map(Object&& art, const json::DumpOptions& opt, unsigned threads) {
  struct Joined : MapSink {
    std::string out;
    void expect(size_t bytes) override { out.reserve(bytes); }
    void append(std::string_view piece) override { out += piece; }
  } joined;
  write_map(std::move(art), opt, threads, joined);
  return std::move(joined.out);
}

}  // namespace sorvo::cartograph2::driver
