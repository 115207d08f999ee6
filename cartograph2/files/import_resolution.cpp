/*
 * Matches import statements to the files of an analysed set, using lookup maps alone and never the
 * disk. resolve_imports collects every record's path, builds the maps once, and then completes
 * each record against them. For each statement, resolve_import gets the targets from
 * parse_import_targets and runs each through resolve_target, which appends hits to one shared
 * result that is sorted and made distinct at the end. Local intent is tracked apart from the hits,
 * so an import can be marked local and still resolve to nothing.
 */
#include "cartograph2/files/import_resolution.h"

#include <algorithm>

#include "cartograph2/files/file_tables.h"
#include "cartograph2/files/import_targets.h"
#include "cartograph2/files/posix_path.h"
#include "common/errors.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

// The order decides between files that differ only in suffix: with both a/b.py and a/b.js in the
// set, the base "a/b" gives a/b.py.
const std::vector<std::string> IMPORT_EXT_CANDIDATES = {".py", ".js",  ".jsx", ".mjs", ".ts",
                                                        ".tsx", ".go", ".java", ".cs", ".c",
                                                        ".h",   ".cpp", ".cc", ".hpp", ".rb"};

namespace {

bool is_js_family(std::string_view lang) { return lang == "javascript" || lang == "typescript" || lang == "tsx"; }

const re::Regex& rust_local_use() {
  // The \b keeps longer names out: "use crate::x" matches, "use crate_tools::x" does not.
  static const re::Regex r(R"(\s*(?:pub(?:\([^)]*\))?\s+)?use\s+(?:crate|self|super)\b)");
  return r;
}
const re::Regex& rust_mod_decl() {
  static const re::Regex r(R"(\s*(?:pub(?:\([^)]*\))?\s+)?mod\s)");
  return r;
}

// The first of base + suffix in by_path, over the suffixes (optionally "" first).
const std::string* first_with_suffix(const std::string& base, bool empty_first, const ImportMaps& maps,
                                     std::string& hit) {
  // `hit` is the caller's buffer and the returned pointer refers to it, so the result holds only
  // until `hit` is changed.
  if (empty_first && maps.by_path.count(base)) return &(hit = base);
  for (const std::string& ext : IMPORT_EXT_CANDIDATES) {
    std::string c = base + ext;
    if (maps.by_path.count(c)) return &(hit = std::move(c));
  }
  return nullptr;
}

// The one path of `candidates` in the importing family; none when zero or several.
const std::string* sole_of_family(const std::vector<std::string>* candidates, std::string_view family) {
  if (!candidates) return nullptr;
  const std::string* found = nullptr;
  // The count is of list entries, not of distinct paths: a path that stands twice in by_stem,
  // because the input held it twice, counts as several and gives none.
  for (const std::string& p : *candidates) {
    if (path_family(p) != family) continue;
    if (found) return nullptr;
    found = &p;
  }
  return found;
}

const std::vector<std::string>* lookup(const std::unordered_map<std::string, std::vector<std::string>>& m,
                                       const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// The state of one statement while its targets are resolved. `resolved` and `local` refer to the
// fields of the ImportResolution in resolve_import, so hits from several targets add up and one
// local target marks the whole statement.
struct Step {
  std::string_view source, language, path;
  std::string file_dir;
  const ImportMaps& maps;
  std::vector<std::string>& resolved;
  bool& local;
};

// Adds the files one target names to s.resolved. The branches for go, rust, ruby, relative python
// and C/C++ each end in a return; only what they leave over reaches the general relative rule and
// the stem lookup at the end.
void resolve_target(Step& s, const std::string& target) {
  const ImportMaps& maps = s.maps;
  std::string hit;

  if (s.language == "go") {
    std::vector<std::string_view> pieces;
    for (std::string_view p : text::split(target, "/"))
      if (!p.empty()) pieces.push_back(p);
    // Drops leading components one at a time, so the longest matching directory wins: "m/app/util"
    // is tried as "m/app/util", then "app/util", then "util". All files of the directory found are
    // taken, since a Go import names a package and not a file.
    for (size_t i = 0; i < pieces.size(); ++i) {
      std::string suffix;
      for (size_t k = i; k < pieces.size(); ++k) {
        if (k > i) suffix += '/';
        suffix += pieces[k];
      }
      const auto* files = lookup(maps.by_dir, suffix);
      if (files && !files->empty()) {
        s.resolved.insert(s.resolved.end(), files->begin(), files->end());
        return;
      }
    }
    return;
  }

  if (s.language == "rust") {
    // A use of crate, self or super proves a local target, but no file is looked up for it.
    if (rust_local_use().match(s.source)) {
      s.local = true;
      return;
    }
    if (!rust_mod_decl().match(s.source)) return;
    s.local = true;
    std::string_view own_stem = posix::stem(s.path);
    std::string nested = posix::join(s.file_dir, own_stem);
    // Where a child module lies depends on the declaring file. "mod x;" in src/net.rs tries
    // src/net/x.rs and src/net/x/mod.rs before src/x.rs and src/x/mod.rs; in src/lib.rs the src/
    // pair comes first. The second directory is only a fallback.
    bool root_module = own_stem == "main" || own_stem == "lib" || own_stem == "mod";
    const std::string* dirs[2] = {root_module ? &s.file_dir : &nested, root_module ? &nested : &s.file_dir};
    for (const std::string* sd : dirs) {
      std::string file = posix::normalise(posix::join(*sd, target + ".rs"));
      if (maps.by_path.count(file)) {
        s.resolved.push_back(std::move(file));
        return;
      }
      std::string mod = posix::normalise(posix::join(*sd, target, "mod.rs"));
      if (maps.by_path.count(mod)) {
        s.resolved.push_back(std::move(mod));
        return;
      }
    }
    return;
  }

  if (s.language == "ruby") {
    // A plain require is left unresolved and is not marked local.
    if (!text::lstrip(s.source).starts_with("require_relative")) return;
    s.local = true;
    std::string rel = target.starts_with(".") ? target : "./" + target;
    std::string base = posix::normalise(posix::join(s.file_dir, rel));
    if (first_with_suffix(base, true, maps, hit)) s.resolved.push_back(hit);
    return;
  }

  if (s.language == "python" && target.starts_with(".")) {
    s.local = true;
    // One dot means the file's own directory and each further dot goes up one level, hence the
    // loop from 1. For "..a.b" in p/q/m.py, dots is 2, dir becomes "p", rel "a/b" and base
    // "p/a/b".
    size_t dots = target.find_first_not_of('.');
    // A target of dots alone leaves rel empty, so the base is the directory itself.
    if (dots == std::string::npos) dots = target.size();
    std::string dir = s.file_dir;
    for (size_t k = 1; k < dots; ++k) dir = posix::parent(dir);
    std::string rel = target.substr(dots);
    std::replace(rel.begin(), rel.end(), '.', '/');
    std::string base = rel.empty() ? posix::normalise(dir) : posix::normalise(posix::join(dir, rel));
    // The package and the module are looked up independently: p/a/b/__init__.py and p/a/b.py are
    // both recorded if both are in the set.
    std::string init = posix::join(base, "__init__.py");
    if (maps.by_path.count(init)) s.resolved.push_back(init);
    if (first_with_suffix(base, true, maps, hit)) s.resolved.push_back(hit);
    return;
  }

  if (s.language == "c" || s.language == "cpp") {
    // Only the quoted form marks the include as local, but the lookups below run for both forms.
    if (s.source.find('"') != std::string_view::npos) s.local = true;
    std::string cand = posix::normalise(posix::join(s.file_dir, target));
    if (maps.by_path.count(cand)) {
      s.resolved.push_back(std::move(cand));
      return;
    }
    // Include directories are not known here, so an include that does not resolve beside the file
    // falls back to its last component. "net/io.h" finds lib/net/io.h only if no other C or C++
    // path is named io.h.
    std::string name(posix::last_component(target));
    if (const std::string* only = sole_of_family(lookup(maps.by_name, name), language_family(s.language)))
      s.resolved.push_back(*only);
    return;
  }

  if (target.starts_with(".")) {
    s.local = true;
    std::string base = posix::normalise(posix::join(s.file_dir, target));
    // The path as written is tried before any suffix is added, so "./a.js" finds a.js itself
    // first.
    if (first_with_suffix(base, true, maps, hit)) {
      s.resolved.push_back(hit);
      return;
    }
    // Index files and the swap of .js for .ts are rules of the JavaScript family alone.
    if (!is_js_family(s.language)) return;
    // The root directory's own index file has no directory part.
    if (first_with_suffix(base == "." ? std::string("index") : base + "/index", false, maps, hit)) {
      s.resolved.push_back(hit);
      return;
    }
    // TypeScript code may import a module under its .js name while the source is a .ts file:
    // "./a.js" finds a.ts, then a.tsx, once a.js itself was not found.
    if (base.ends_with(".js")) {
      std::string stripped = base.substr(0, base.size() - 3);
      for (const char* ext : {".ts", ".tsx"}) {
        std::string c = stripped + ext;
        if (maps.by_path.count(c)) {
          s.resolved.push_back(std::move(c));
          return;
        }
      }
    }
    return;
  }

  // A dotted absolute python module, or a bare package specifier: no evidence.
  if (s.language == "python" && target.find('.') != std::string::npos) return;
  if (is_js_family(s.language)) return;

  // Keeps what follows the last '.' or '/': "app.core.Util" is looked up as the stem "Util" and
  // counts only if a single path of the same family has it.
  size_t cut = target.find_last_of("./");
  std::string segment = cut == std::string::npos ? target : target.substr(cut + 1);
  if (const std::string* only = sole_of_family(lookup(maps.by_stem, segment), language_family(s.language)))
    s.resolved.push_back(*only);
}

std::string file_dir_of(std::string_view path) { return posix::parent(path); }

}  // namespace

// The result is either a literal or the argument itself, so the argument's text must outlive it.
std::string_view language_family(std::string_view language) {
  if (is_js_family(language)) return "javascript";
  if (language == "c" || language == "cpp") return "c";
  return language;
}

std::string path_family(std::string_view path) {
  std::string lang = language_for_filename(posix::last_component(path));
  // Copied into a string because the family may be a view of the local `lang`.
  return std::string(language_family(lang));
}

namespace {

// by_name from the distinct paths, sorted: deterministic lists whatever the
// order of the set (only their size and the sole member are ever read).
void name_paths(ImportMaps& maps, std::vector<const std::string*> sorted) {
  // Cleared first so that a second call rebuilds the lists instead of adding to them.
  maps.by_name.clear();
  std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  // std::unique removes only neighbours, so the sort must come first. A duplicate left in would
  // make sole_of_family see two files and give none.
  sorted.erase(std::unique(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
               sorted.end());
  for (const std::string* p : sorted) maps.by_name[std::string(posix::last_component(*p))].push_back(*p);
}

using Each = std::function<void(size_t, const std::function<void(size_t)>&)>;

// The four maps side by side on each's threads.
ImportMaps build_import_maps(const std::vector<std::string>& paths, const Each& each) {
  ImportMaps m;
  // Each job fills its own map and only reads `paths`, so the four need no lock. Within a job the
  // paths are taken in input order, which fixes the order of the by_stem and by_dir lists. `each`
  // must not return before its jobs are done, as they write to the local `m`.
  each(4, [&](size_t k) {
    switch (k) {
      case 0:
        m.by_path.reserve(paths.size());
        for (const std::string& p : paths) m.by_path.insert(p);
        break;
      case 1:
        for (const std::string& p : paths) m.by_stem[std::string(posix::stem(p))].push_back(p);
        break;
      case 2:
        for (const std::string& p : paths) m.by_dir[std::string(posix::dir_of(p))].push_back(p);
        break;
      default: {
        std::vector<const std::string*> all;
        all.reserve(paths.size());
        for (const std::string& p : paths) all.push_back(&p);
        name_paths(m, std::move(all));
        break;
      }
    }
  });
  return m;
}

}  // namespace

void index_import_names(ImportMaps& maps) {
  std::vector<const std::string*> all;
  all.reserve(maps.by_path.size());
  for (const std::string& p : maps.by_path) all.push_back(&p);
  name_paths(maps, std::move(all));
}

ImportMaps build_import_maps(const std::vector<std::string>& paths) {
  return build_import_maps(paths, [](size_t n, const std::function<void(size_t)>& work) {
    for (size_t i = 0; i < n; ++i) work(i);
  });
}

ImportResolution resolve_import(std::string_view source, std::string_view language, std::string_view path,
                                const ImportMaps& maps) {
  ImportResolution r;
  std::vector<std::string> targets = parse_import_targets(source, language);
  // A language without an import configuration ends here too, with nothing resolved and no local
  // intent.
  if (targets.empty()) return r;
  Step step{source, language, path, file_dir_of(path), maps, r.resolved, r.local_intent};
  for (const std::string& t : targets) resolve_target(step, t);
  // Several targets of one statement can hit the same file, and the sort brings the repeats
  // together for unique.
  std::sort(r.resolved.begin(), r.resolved.end());
  r.resolved.erase(std::unique(r.resolved.begin(), r.resolved.end()), r.resolved.end());
  return r;
}

namespace {

const Value& required(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (!v) throw sorvo::KeyError(std::string(key));
  return *v;
}

const Str& required_str(const Object& o, std::string_view key) {
  const Value& v = required(o, key);
  if (!v.is_string()) throw sorvo::TypeError(std::string(key) + " must be a string");
  return v.as_string();
}

}  // namespace

void resolve_imports_one(Object& record, const ImportMaps& maps) {
  const std::string path = required_str(record, "path").str();
  const std::string language = required_str(record, "language").str();
  Value* imports = record.find("imports");
  if (!imports) throw sorvo::KeyError("imports");
  if (!imports->is_array()) throw sorvo::TypeError("imports must be a list");
  for (Value& imp : imports->as_array()) {
    if (!imp.is_object()) throw sorvo::TypeError("an import record must be a mapping");
    Object& o = imp.as_object();
    // `r` owns its strings, so nothing in it points into `o` when the two fields are set below.
    ImportResolution r = resolve_import(required_str(o, "source"), language, path, maps);
    Array resolved;
    resolved.reserve(r.resolved.size());
    for (std::string& p : r.resolved) resolved.emplace_back(std::move(p));
    o.set("resolved", std::move(resolved));
    o.set("local_intent", r.local_intent);
  }
}

void resolve_imports(Array& results) {
  // Runs the work in order on the calling thread; an exception ends the loop, so records after the
  // failing one are not touched.
  resolve_imports(results, [](size_t n, const std::function<void(size_t)>& work) {
    for (size_t i = 0; i < n; ++i) work(i);
  });
}

void resolve_imports(Array& results, const std::function<void(size_t, const std::function<void(size_t)>&)>& each) {
  // Sized up front so that each job writes its own slot and the vector never grows while jobs run.
  std::vector<std::string> paths(results.size());
  // This pass checks every record's shape and path before any record is changed; the as_object()
  // call of the later pass relies on it.
  each(results.size(), [&](size_t i) {
    const Value& r = results[i];
    if (!r.is_object()) throw sorvo::TypeError("a file analysis must be a mapping");
    paths[i] = required_str(r.as_object(), "path").str();
  });
  ImportMaps maps = build_import_maps(paths, each);
  // The maps are only read from here on and each job changes only its own record, which is what
  // lets the jobs run side by side.
  each(results.size(), [&](size_t i) { resolve_imports_one(results[i].as_object(), maps); });
  // Freed side by side too.
  each(5, [&](size_t k) {
    // Each job empties a different container, so the jobs share nothing. This must stay after the
    // pass above, which still reads the maps.
    switch (k) {
      case 0: maps.by_path = {}; break;
      case 1: maps.by_stem = {}; break;
      case 2: maps.by_dir = {}; break;
      case 3: maps.by_name = {}; break;
      default: paths = {}; break;
    }
  });
}

}  // namespace sorvo::cartograph2
