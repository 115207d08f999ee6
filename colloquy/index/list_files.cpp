// One level of the project tree as the code map sees it: the files directly
// in a directory and the file counts below each immediate subdirectory; the
// raw file list stands in when the map analysed nothing.
#include <algorithm>
#include <map>

#include "colloquy/index/dataflow.h"
#include "colloquy/index/inventory.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// Buckets paths by what follows the requested prefix: no further slash means a file of this
// directory, otherwise the first segment names a subdirectory whose count goes up. Paths come from
// the index or, when it holds no files, from the raw repository list, and in both cases a path's
// position also selects its record. Backslashes are turned into slashes before comparing, so both
// spellings land in the same bucket.
std::string slashed(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

Ref module_constant(const char* name) {
  return own(PyObject_GetAttrString(own(PyImport_ImportModule("colloquy")).get(), name));
}

Ref list_files(const CodeIndex& ix, PyObject* path) {
  std::string given;
  // A null or None path leaves the text empty, which selects the root.
  if (path && path != Py_None) {
    if (!PyUnicode_Check(path)) {
      PyErr_Format(PyExc_TypeError, "path must be a str, not %.100s", Py_TYPE(path)->tp_name);
      throw PythonError();
    }
    given = utf8(path);
  }
  // Slashes are stripped before backslashes turn into slashes.
  std::string prefix = slashed(std::string(text::strip_chars(text::strip(given), "/")));
  // The module's value wins; kListFilesMax applies only when that value does not convert to an
  // integer.
  long long cap = 0;
  if (!as_int(module_constant("LIST_FILES_MAX").get(), cap)) cap = kListFilesMax;

  bool raw_mode = ix.files.empty();
  Ref records;
  std::vector<std::string> raw_paths;
  if (raw_mode) {
    Ref all = all_repo_files(ix);
    Seq seq(all.get(), "_all_repo_files");
    records = new_list();
    for (Py_ssize_t i = 0; i < seq.size(); ++i) {
      Ref r = new_dict();
      dset(r.get(), SORVO_KEY("path"), seq[i]);
      lappend(records.get(), r);
      // Pushed in step with records, so index i means the same file in both.
      raw_paths.push_back(utf8(seq[i]));
    }
  } else {
    records = table_view(ix, "files_meta");
  }
  size_t n = raw_mode ? raw_paths.size() : ix.files.size();

  std::vector<Py_ssize_t> here;
  std::map<std::string, long long, std::less<>> subdirs;  // byte order is code-point order
  // Declared outside the loop because rest may view into it for the remainder of an iteration.
  std::string converted;
  for (size_t i = 0; i < n; ++i) {
    std::string_view rest = raw_mode ? raw_paths[i] : ix.files[i].path;
    if (rest.find('\\') != std::string_view::npos) {
      converted = slashed(std::string(rest));
      rest = converted;
    }
    if (!prefix.empty()) {
      // The slash after the prefix is required: "src" accepts "src/a.py" but neither "src2/a.py"
      // nor a file named "src" itself.
      if (rest.size() <= prefix.size() || rest.compare(0, prefix.size(), prefix) != 0 || rest[prefix.size()] != '/')
        continue;
      rest.remove_prefix(prefix.size() + 1);
    }
    // With prefix "src", "src/io/x/y.py" is now "io/x/y.py" and adds one to "io", so the counts
    // cover files at any depth below.
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      here.push_back(static_cast<Py_ssize_t>(i));
      continue;
    }
    std::string_view name = rest.substr(0, slash);
    auto it = subdirs.find(name);
    if (it == subdirs.end()) subdirs.emplace(std::string(name), 1);
    else ++it->second;
  }

  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("dir"), pstr(prefix.empty() ? "." : prefix));
  Ref subs = new_list();
  for (const auto& [name, n] : subdirs) {
    Ref r = new_dict();
    dset(r.get(), SORVO_KEY("name"), pstr(name));
    dset(r.get(), SORVO_KEY("files"), pint(n));
    lappend(subs.get(), r);
  }
  dset(d.get(), SORVO_KEY("subdirs"), subs);
  Ref shown = new_list();
  Seq recs(records.get(), "files_meta");
  long long total = static_cast<long long>(here.size());
  // The cap limits only the rows shown; total keeps the full count for the truncation note below.
  for (long long i = 0; i < total && i < cap; ++i)
    if (here[static_cast<size_t>(i)] < recs.size()) lappend(shown.get(), recs[here[static_cast<size_t>(i)]]);
  dset(d.get(), SORVO_KEY("files"), shown);
  if (raw_mode)
    dset(d.get(), SORVO_KEY("unindexed_repo"),
         pstr("no code the map understands -- these are raw files. read_source(<path>) reads any of them; grep "
              "searches them."));
  if (total > cap) {
    dset(d.get(), SORVO_KEY("files_truncated"), Py_True);
    dset(d.get(), SORVO_KEY("files_here_total"), pint(total));
    dset(d.get(), SORVO_KEY("note"), pstr(std::to_string(total) + " files directly in this dir; showing " +
                                          std::to_string(cap) + ". (Unusual -- most trees nest deeper.)"));
  } else if (here.empty() && subdirs.empty()) {
    dset(d.get(), SORVO_KEY("note"), pstr("nothing under \"" + prefix + "\" -- check the path (root is \"\")."));
  }
  return d;
}

}  // namespace sorvo::colloquy::index
