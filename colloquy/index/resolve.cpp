// Symbol rows and name resolution: a typed text to node ids, in one fixed
// cascade of stages where the first stage that finds anything decides.
#include <algorithm>

#include "cartograph2/declarations/uid_tags.h"
#include "colloquy/index/code_index.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// Makes ids and typed texts comparable: "Src\A.py::F" becomes "src/a.py::f".
std::string norm(std::string_view s) {
  std::string t(s);
  std::replace(t.begin(), t.end(), '\\', '/');
  return text::lower(t);
}

// F equals N, or F ends with "/" and N.
bool short_match(std::string_view f, std::string_view n) {
  if (f.size() == n.size()) return f == n;
  // The slash test keeps matches on whole path parts: "b.py::f" matches "src/b.py::f" but not
  // "src/ab.py::f".
  return f.size() > n.size() && f[f.size() - n.size() - 1] == '/' && ends_with(f, n);
}

// Compares both the plain and the tag-stripped id with both forms of the typed text, so it matches
// whether or not either side carries tags. It reads every node and returns hits in node order.
std::vector<Id> short_id_hits(const CodeIndex& ix, std::string_view x) {
  std::string n1 = norm(x), n2 = norm(cartograph2::strip_uid_tags(x));
  const auto& f = ix.id_forms();
  std::vector<Id> out;
  for (size_t i = 0; i < ix.nodes.size(); ++i) {
    const std::string& a = f.norm[i];
    const std::string& b = f.stripped[i];
    if (short_match(a, n1) || short_match(a, n2) || short_match(b, n1) || short_match(b, n2))
      out.push_back(static_cast<Id>(i));
  }
  return out;
}

// Always gives at least one part, and empty ones are kept: "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view x) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    size_t d = x.find('.', at);
    if (d == std::string_view::npos) {
      parts.push_back(x.substr(at));
      return parts;
    }
    parts.push_back(x.substr(at, d - at));
    at = d + 1;
  }
}

std::string join(const std::vector<std::string_view>& parts, size_t from, size_t to, std::string_view sep) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

const CodeIndex::Forms& CodeIndex::id_forms() const {
  // Built at the first call and then kept, so nodes added or renamed later are not reflected. The
  // member is set only once the lists are complete.
  if (!forms) {
    auto f = std::make_unique<Forms>();
    f->norm.reserve(nodes.size());
    f->stripped.reserve(nodes.size());
    f->qual.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      const std::string& id = text(static_cast<Id>(i));
      f->norm.push_back(norm(id));
      f->stripped.push_back(norm(cartograph2::strip_uid_tags(id)));
      size_t sep = f->stripped.back().find("::");
      // Offset of the qualified name in the stripped id, or 0 without "::", so the whole id then
      // serves as the name.
      f->qual.push_back(sep == std::string::npos ? 0 : sep + 2);
    }
    forms = std::move(f);
  }
  return *forms;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string dots_to_colons(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '.') out += "::";
    else out += c;
  }
  return out;
}

std::string_view tail_of(std::string_view id) {
  size_t sep = id.rfind("::");
  return sep == std::string_view::npos ? id : id.substr(sep + 2);
}

// Gives "10-20" for a known range and "10-" when the end is missing or not past the start. A
// module without such an end falls back to the file's line count, as "1-300". Zero counts as
// missing throughout.
std::string span_text(const CodeIndex& ix, Id id) {
  const Node& n = ix.nodes[static_cast<size_t>(id)];
  long long start = n.has_start && n.start != 0 ? n.start : 1;
  if (n.has_end && n.end != 0 && n.end > start) return std::to_string(start) + "-" + std::to_string(n.end);
  if (n.kind_obj && PyUnicode_Check(n.kind_obj.get()) && utf8(n.kind_obj.get()) == "Module") {
    auto it = ix.line_count.find(n.path);
    if (it != ix.line_count.end() && it->second != 0) return "1-" + std::to_string(it->second);
  }
  return std::to_string(start) + "-";
}

Ref brief(const CodeIndex& ix, Id id) {
  const Node& n = ix.nodes[static_cast<size_t>(id)];
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("id"), n.id_obj);
  dset(d.get(), SORVO_KEY("label"), n.label_obj);
  dset(d.get(), SORVO_KEY("symbolKind"), n.kind_obj ? n.kind_obj.get() : Py_None);
  dset(d.get(), SORVO_KEY("path"), n.path_obj);
  dset(d.get(), SORVO_KEY("line_span"), pstr(span_text(ix, id)));
  dset(d.get(), SORVO_KEY("called_by"), pint(static_cast<long long>(ix.callers_of.get(id).size())));
  dset(d.get(), SORVO_KEY("refs"), pint(static_cast<long long>(ix.referenced_by.get(id).size())));
  if (PyObject* obs = dget(n.obj.get(), SORVO_KEY("observed"))) dset(d.get(), SORVO_KEY("observed"), obs);
  return d;
}

Id resolve_line_locator(const CodeIndex& ix, std::string_view x) {
  // The last colon is the separator, so a path with a drive letter, such as "C:\x.py:12", keeps
  // its own colon.
  size_t colon = x.rfind(':');
  if (colon == std::string_view::npos) return kNoId;
  std::string_view head = x.substr(0, colon), tail = x.substr(colon + 1);
  if (tail.empty() || !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kNoId;
  auto it = ix.module_id_by_path.find(std::string(head));
  if (it == ix.module_id_by_path.end()) return kNoId;
  // Read exactly: a number beyond any line holds no declaration.
  size_t lead = tail.find_first_not_of('0');
  std::string_view digits = lead == std::string_view::npos ? std::string_view() : tail.substr(lead);
  // Nineteen digits fit an unsigned 64-bit value, so the loop below cannot overflow; the second
  // test catches values that do not fit a signed one.
  bool huge = digits.size() > 19;
  unsigned long long value = 0;
  if (!huge) {
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    huge = value > static_cast<unsigned long long>(INT64_MAX);
  }
  long long line = static_cast<long long>(value);
  Id module = it->second;
  Id best = module;
  bool have = false;
  long long best_extent = 0;
  if (huge) return best;
  auto by = ix.nodes_by_path.find(ix.nodes[static_cast<size_t>(module)].path);
  if (by == ix.nodes_by_path.end()) return best;
  for (Id id : by->second) {
    const Node& n = ix.nodes[static_cast<size_t>(id)];
    if (n.ui == Ui::Module) continue;
    long long start = n.has_start ? n.start : 0;
    long long end = n.has_end ? n.end : start;
    if (start <= line && line <= end) {
      long long extent = end - start;
      // The strict comparison lets the first declaration listed win among equal extents.
      if (!have || extent < best_extent) {
        have = true;
        best_extent = extent;
        best = id;
      }
    }
  }
  return best;
}

// The stages run from strict to loose: exact id, id ending, label, dotted name, label scan, module
// path, line locator. Several hits in one stage are all returned, and an empty result means that
// none matched.
std::vector<Id> resolve(const CodeIndex& ix, std::string_view x) {
  Id exact = ix.find_id(x);
  if (ix.is_node(exact)) return {exact};
  bool colons = x.find("::") != std::string_view::npos;
  if (colons) {
    auto hits = short_id_hits(ix, x);
    if (!hits.empty()) return hits;
  }
  std::string needle = text::lower(x);
  auto lab = ix.nodes_by_label_lower.find(needle);
  if (lab != ix.nodes_by_label_lower.end()) return lab->second;
  if (x.find('.') != std::string_view::npos) {
    const auto& f = ix.id_forms();
    // The leading dot keeps matches on whole name parts: "C.run" finds "Outer.C.run" but not
    // "ABC.run".
    std::string dot_needle = "." + needle;
    std::vector<Id> out;
    for (size_t i = 0; i < ix.nodes.size(); ++i) {
      std::string_view q = std::string_view(f.stripped[i]).substr(f.qual[i]);
      if (q == needle || ends_with(q, dot_needle)) out.push_back(static_cast<Id>(i));
    }
    if (!out.empty()) return out;
    if (!colons && x.find_first_of("/\\") == std::string_view::npos) {
      auto parts = split_dots(x);
      // Reads the text as a dotted import path, longest module first: "pkg.mod.f" tries
      // pkg/mod/f.py as a module, then f in pkg/mod.py, then mod.f in pkg.py, each also as a
      // package's __init__.py. Stopping at 1 keeps the unsigned counter from wrapping.
      for (size_t i = parts.size(); i >= 1; --i) {
        std::string module = join(parts, 0, i, "/");
        std::string rest = join(parts, i, parts.size(), ".");
        if (rest.empty()) rest = "<module>";
        for (const char* ext : {".py", "/__init__.py"}) {
          auto hits = short_id_hits(ix, module + ext + "::" + rest);
          if (!hits.empty()) return hits;
        }
      }
    }
  }
  {
    std::vector<Id> out;
    ix.label_scan.each(needle, [&](size_t i) {
      if (ix.nodes[i].has_label) out.push_back(static_cast<Id>(i));
      return true;
    });
    if (!out.empty()) return out;
  }
  // Looked up as typed, with case and slashes unchanged, unlike the id and label stages above.
  auto mod = ix.module_id_by_path.find(std::string(x));
  if (mod != ix.module_id_by_path.end()) return {mod->second};
  Id line = resolve_line_locator(ix, x);
  if (line != kNoId) return {line};
  return {};
}

bool name_text(PyObject* name, std::string& out) {
  if (!name || !PyUnicode_Check(name)) return false;
  out = py::str_utf8(name);
  return true;
}

Ref no_match(PyObject* name) {
  // The repr quotes a text and also works for a name that is no text, so None gives "no symbol
  // matching None".
  Ref r = own(PyObject_Repr(name));
  Ref msg = own(PyUnicode_Concat(pstr("no symbol matching ").get(), r.get()));
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("error"), msg);
  return d;
}

Ref ambiguous(const CodeIndex& ix, const std::vector<Id>& ids) {
  Ref l = new_list();
  // Lists at most 20 candidates, in the order resolve returned them; the result does not say how
  // many were left out.
  for (size_t i = 0; i < ids.size() && i < 20; ++i) lappend(l.get(), brief(ix, ids[i]));
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("ambiguous"), l);
  return d;
}

// An empty Ref means no match or a name that is no text, an "ambiguous" dict means several
// matches, and otherwise the single symbol's row is returned. Only the last case sets *resolved,
// so kNoId there covers both of the others.
Ref resolve_one(const CodeIndex& ix, PyObject* name, Id* resolved) {
  if (resolved) *resolved = kNoId;
  std::string x;
  if (!name_text(name, x)) return Ref();
  std::vector<Id> ids = resolve(ix, x);
  if (ids.empty()) return Ref();
  if (ids.size() > 1) return ambiguous(ix, ids);
  if (resolved) *resolved = ids[0];
  return brief(ix, ids[0]);
}

}  // namespace sorvo::colloquy::index
