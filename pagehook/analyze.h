// One file's web record, and the file listing of a directory scan.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_read.h"
#include "common/value.h"

namespace sorvo::pagehook {

// The lower-cased extension of the path's last component, dot included;
// empty when the name has no dot or its only dot leads.
std::string extension_of(std::string_view path);
bool is_web_ext(std::string_view ext);  // .html .htm .css .js .mjs

// The WebFileIR {path, source, elements, rules, js_refs}, or nothing when the
// file holds no web content. Safe without the GIL.
std::optional<Value> analyze_file(std::string_view path, std::string_view source_text);

// File bytes as text: UTF-8 with replacement, CR LF and lone CR turned into LF.
std::string decode_file_text(std::string_view bytes);

// Reads a whole file; false with errno set on failure.
using sorvo::read_file_bytes;

struct Candidate {
  std::string rel;  // root-relative, "/"-joined
  std::string fs_path;
  bool stat_ok = false;
  long long mtime_ns = 0;
  long long size = 0;
};

// Regular files below root (links to regular files inside the root count;
// directory links are not descended) whose extension is a web one or .py and
// whose path below the root has no component in the skip set, in path order,
// each with its status. A root that cannot be listed yields nothing.
std::vector<Candidate> list_candidates(const std::string& root_fs);

}  // namespace sorvo::pagehook
