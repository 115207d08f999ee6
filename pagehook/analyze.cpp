/*
 * Lists the files under a root that may hold web code, and turns one file's text into a record of
 * its page elements, CSS rules and script references. list_candidates walks the tree in sorted
 * order through Lister, which filters by suffix and drops links that lead out of the root.
 * analyze_file splits a text into html, css and js regions, sends each to its scanner, and merges
 * the results into three arrays. base_line travels with each region so that scanners can relate
 * lines to the whole file.
 */
#include "pagehook/analyze.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/depth_guard.h"
#include "common/text.h"
#include "pagehook/css_scan.h"
#include "pagehook/html_scan.h"
#include "pagehook/js_scan.h"
#include "pagehook/regions.h"
#include "pagehook/utf8_scan.h"

namespace sorvo::pagehook {

namespace {

constexpr std::string_view kSkipDirs[] = {".git", "node_modules", "__pycache__", ".venv", "backups", "ui_backups"};

bool in_skip_set(std::string_view name) {
  return std::find(std::begin(kSkipDirs), std::end(kSkipDirs), name) != std::end(kSkipDirs);
}

void append_all(Array& to, Array&& from) {
  for (Value& v : from) to.push_back(std::move(v));
}

}  // namespace

std::string extension_of(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A trailing dot counts as a suffix here: "name." gives a single dot, while .bashrc gives
  // nothing.
  if (dot == std::string_view::npos || dot == 0) return {};
  return text::lower(name.substr(dot));
}

bool is_web_ext(std::string_view ext) {
  return ext == ".html" || ext == ".htm" || ext == ".css" || ext == ".js" || ext == ".mjs";
}

std::optional<Value> analyze_file(std::string_view path, std::string_view source_text) {
  std::string ext = extension_of(path);
  std::vector<EmbeddedRegion> regions;
  const char* source;
  if (ext == ".html" || ext == ".htm") {
    regions.push_back({"html", std::string(source_text), 0});
    source = "html";
  } else if (ext == ".css") {
    regions.push_back({"css", std::string(source_text), 0});
    source = "css";
  } else if (ext == ".js" || ext == ".mjs") {
    regions.push_back({"js", std::string(source_text), 0});
    source = "js";
  } else {
    // Any other suffix, including none, is treated as source that may hold embedded fragments.
    regions = embedded_regions(source_text);
    source = "embedded";
  }
  if (regions.empty()) return std::nullopt;
  long long counter = 0;
  Array elements, rules, refs;
  for (const EmbeddedRegion& r : regions) {
    if (r.kind == "html") {
      // counter is the number of elements found so far, so after a fragment with 3 elements the
      // next scan is given 3. Style and script bodies found inside the page are scanned too, with
      // their own base_line.
      HtmlScan s = scan_html(r.text, r.base_line, counter);
      counter += static_cast<long long>(s.elements.size());
      append_all(elements, std::move(s.elements));
      for (const BodyRegion& b : s.css_regions) append_all(rules, scan_css(b.text, b.base_line));
      for (const BodyRegion& b : s.js_regions) append_all(refs, scan_js(b.text, b.base_line));
    } else if (r.kind == "css") {
      append_all(rules, scan_css(r.text, r.base_line));
    } else if (r.kind == "js") {
      append_all(refs, scan_js(r.text, r.base_line));
    }
  }
  if (elements.empty() && rules.empty() && refs.empty()) return std::nullopt;
  Object rec;
  rec.push("path", Value(path));
  rec.push("source", Value(source));
  rec.push("elements", Value(std::move(elements)));
  rec.push("rules", Value(std::move(rules)));
  rec.push("js_refs", Value(std::move(refs)));
  return Value(std::move(rec));
}

std::string decode_file_text(std::string_view bytes) {
  std::string t = text::decode_utf8_replace(bytes);
  if (t.find('\r') == std::string::npos) return t;
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else {
      out.push_back(t[i]);
    }
  }
  return out;
}

namespace {

// A name's code points, reading undecodable bytes as the host's file system
// decoding does (U+DC80..U+DCFF), so names sort as the host's paths would.
int compare_names(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  auto next = [](std::string_view s, size_t& k) -> char32_t {
    size_t before = k;
    char32_t cp = lenient_cp(s, k);
    // An undecodable byte comes back as U+FFFD after a one-byte step, while a real U+FFFD takes
    // three bytes, so the step width tells them apart. Byte 0xE9 then compares as U+DCE9.
    if (cp == 0xFFFD && k == before + 1 && static_cast<unsigned char>(s[before]) >= 0x80)
      return 0xDC00 + static_cast<unsigned char>(s[before]);
    return cp;
  };
  while (i < a.size() && j < b.size()) {
    char32_t x = next(a, i), y = next(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return {};
  return buf;
}

bool inside(const std::string& real, const std::string& root_real) {
  if (root_real.empty() || real.empty()) return false;
  if (root_real == "/") return real[0] == '/';
  return real.size() > root_real.size() && real.compare(0, root_real.size(), root_real) == 0 &&
         real[root_real.size()] == '/';
}

struct Lister {
  std::string root_real;
  std::vector<Candidate> out;
  DepthGuard guard;

  void take(const std::string& fs_path, const std::string& rel, const std::string& name, bool is_link) {
    std::string ext = extension_of(name);
    if (!is_web_ext(ext) && ext != ".py") return;
    struct stat st;
    // stat follows links, so a link to a directory and a dangling link are both dropped here.
    if (::stat(fs_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A file link counts only when its target lies inside the scanned root.
    if (is_link && !inside(real_path(fs_path), root_real)) return;
    Candidate c;
    c.rel = rel;
    c.fs_path = fs_path;
    c.stat_ok = true;
    c.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    c.size = static_cast<long long>(st.st_size);
    out.push_back(std::move(c));
  }

  // Children sorted by name in pre-order give the component-wise path order.
  void walk(const std::string& dir_fs, const std::string& rel_prefix) {
    DepthGuard::Enter enter(guard);
    DIR* d = ::opendir(dir_fs.c_str());
    if (!d) return;
    // Names are collected and the handle closed before descending, so open directories do not pile
    // up with depth.
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      names.emplace_back(std::string(n), e->d_type);
    }
    ::closedir(d);
    // Sorting names per directory puts a/x before a-b/x; comparing whole path strings would not,
    // since the hyphen sorts before the slash.
    std::sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return compare_names(x.first, y.first) < 0; });
    for (auto& [name, dtype] : names) {
      if (in_skip_set(name)) continue;
      std::string fs = dir_fs == "/" ? "/" + name : dir_fs + "/" + name;
      std::string rel = rel_prefix.empty() ? name : rel_prefix + "/" + name;
      unsigned char t = dtype;
      // Some file systems do not fill in d_type. lstat is used rather than stat so that a link is
      // still seen as a link and goes through the containment check in take.
      if (t == DT_UNKNOWN) {
        struct stat st;
        if (::lstat(fs.c_str(), &st) != 0) continue;
        t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      // Directory links are not descended into, which also rules out endless loops through a link
      // to a parent.
      if (t == DT_DIR) walk(fs, rel);
      else if (t == DT_REG || t == DT_LNK) take(fs, rel, name, t == DT_LNK);
    }
  }
};

}  // namespace

std::vector<Candidate> list_candidates(const std::string& root_fs) {
  Lister l;
  l.root_real = real_path(root_fs);
  if (l.root_real.empty()) return {};
  l.walk(root_fs.empty() ? std::string(".") : root_fs, "");
  return std::move(l.out);
}

}  // namespace sorvo::pagehook
