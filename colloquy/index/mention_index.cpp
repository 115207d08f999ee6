// The answer-link mention map: every exact text by which an answer may name a
// symbol, a file or a directory, to the ids that text names.
#include <algorithm>
#include <unordered_set>

#include "basefacts/classify.h"
#include "colloquy/index/code_index.h"

namespace sorvo::colloquy::index {

namespace {

// The standard library has no hash for std::pair, so the seen set needs this one, which mixes the
// list's address with the id.
struct PairHash {
  size_t operator()(const std::pair<const void*, Id>& p) const {
    return std::hash<const void*>()(p.first) * 1000003u ^ std::hash<Id>()(p.second);
  }
};

struct Builder {
  TextIds out;
  // A list is known here by its address, so the entries of out.ids must stay where they are while
  // the builder runs.
  std::unordered_set<std::pair<const void*, Id>, PairHash> seen;  // (list, id): no repeats

  void add(std::string_view text, Id id) {
    if (text.empty()) return;
    auto [it, fresh] = out.ids.try_emplace(std::string(text));
    if (fresh) out.keys.push_back(it->first);
    auto& l = it->second;
    // Cheap test for the common repeat: a module path without separators gives the same text as
    // base name, path and both slash forms, and the id is stored once.
    if (!l.empty() && l.back() == id) return;
    if (!seen.emplace(&l, id).second) return;
    l.push_back(id);
  }
};

}  // namespace

TextIds build_mention_index(const CodeIndex& cix, PyObject* files) {
  CodeIndex& ix = const_cast<CodeIndex&>(cix);  // interns directory ids only
  Builder b;
  for (size_t i = 0; i < ix.nodes.size(); ++i) {
    const Node& n = ix.nodes[i];
    Id id = static_cast<Id>(i);
    const std::string& sid = ix.text(id);
    if (n.has_label) b.add(n.label, id);
    b.add(sid, id);
    size_t sep = sid.find("::");
    if (sep != std::string::npos) {
      std::string_view qual = std::string_view(sid).substr(sep + 2);
      // For "a/b.py::C.m" the added texts are the whole id, "C.m" and "C::m". "<module>" is left
      // out, since it would not tell one file from another.
      if (!qual.empty() && qual != "<module>") {
        b.add(qual, id);
        if (qual.find('.') != std::string_view::npos) b.add(dots_to_colons(qual), id);
      }
    }
    if (n.ui == Ui::Module) {
      size_t cut = n.path.find_last_of("/\\");
      b.add(cut == std::string::npos ? std::string_view(n.path) : std::string_view(n.path).substr(cut + 1), id);
      b.add(n.path, id);
      std::string fwd = n.path, back = n.path;
      std::replace(fwd.begin(), fwd.end(), '\\', '/');
      std::replace(back.begin(), back.end(), '/', '\\');
      b.add(fwd, id);
      b.add(back, id);
    }
  }
  Seq seq(files, "files");
  std::unordered_set<std::string> seen_dirs;
  for (Py_ssize_t i = 0; i < seq.size(); ++i) {
    std::string path = utf8(item(seq[i], SORVO_KEY("path")).get());
    std::vector<std::string_view> parts = basefacts::path_parts(path);
    if (!parts.empty()) parts.pop_back();  // the file name
    for (size_t p = 0; p < parts.size(); ++p) {
      // For "a/b/c.py" this visits a and then a/b, so "b" names the directory a/b. Directories of
      // the same name share one text and list all their ids.
      std::string dir = basefacts::dir_node_id(parts, p + 1);
      if (!seen_dirs.insert(dir).second) continue;
      Id id = ix.intern(dir);
      b.add(parts[p], id);
      b.add(std::string_view(dir).substr(5), id);
    }
  }
  // A member of a local is not moved implicitly on return, so without std::move the whole map
  // would be copied.
  return std::move(b.out);
}

Ref mention_to_py(const CodeIndex& ix, const TextIds& t) {
  Ref d = new_dict();
  // Walks keys rather than the map, so the dict keeps the order in which the texts were first
  // added.
  for (const std::string& k : t.keys) {
    Ref l = new_list();
    for (Id id : t.ids.at(k)) lappend(l.get(), ix.id_str(id));
    dset(d.get(), pstr(k).get(), l);
  }
  return d;
}

}  // namespace sorvo::colloquy::index
