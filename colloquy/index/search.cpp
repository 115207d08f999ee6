// Symbol and binding search, binding rows and cards, and the owner-and-field
// rule that names a binding through its owner.
#include "cartograph2/declarations/uid_tags.h"
#include "colloquy/index/code_index.h"
#include "colloquy/support/aliasing.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// Turns nodes and bindings of the index into small dict records for search results. search_symbols
// checks the query's type and passes each text to search_one, which either resolves an id-like
// text or fills one shared list in four passes: exact labels, exact binding names, scanned labels,
// scanned binding names. Earlier passes take the slots first, and a later pass runs only while the
// list is below the cap. binding_brief makes a binding's row, and binding_card starts from that
// row and adds path, assignments and holders.
constexpr size_t kSearchMax = 30;

// The shape of the text decides before any lookup of a symbol: "::" or a slash is enough, and the
// line locator is tried last. A text accepted here gets no label search afterwards, so "a/b" with
// no resolved id gives an empty list.
bool id_like(const CodeIndex& ix, std::string_view q) {
  return q.find("::") != std::string_view::npos || q.find_first_of("/\\") != std::string_view::npos ||
         resolve_line_locator(ix, q) != kNoId;
}

// The result is borrowed from b.seq, so it must not outlive that list. Null means that seq is not
// a list or has no entries.
PyObject* first_entry(const Binding& b) {
  if (!PyList_Check(b.seq.get()) || PyList_GET_SIZE(b.seq.get()) == 0) return nullptr;
  return PyList_GET_ITEM(b.seq.get(), 0);
}

}  // namespace

Ref binding_brief(const CodeIndex& ix, size_t at) {
  const Binding& b = ix.bindings[at];
  PyObject* first = first_entry(b);
  PyObject* line = dget(first, SORVO_KEY("line"));
  PyObject* rhs = dget(first, SORVO_KEY("rhs"));
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("id"), pstr(b.bid));
  dset(d.get(), SORVO_KEY("label"), b.name_obj);
  dset(d.get(), SORVO_KEY("symbolKind"), pstr("Binding"));
  dset(d.get(), SORVO_KEY("scope"), b.scope_obj);
  // The key is set even without a line, because binding_card deletes "line" and "value" and a
  // missing key would raise there.
  dset(d.get(), SORVO_KEY("line"), line ? line : Py_None);
  // Counts characters, not bytes, and a shorter text is kept whole. A right-hand side that is not
  // text gives "".
  dset(d.get(), SORVO_KEY("value"), rhs && PyUnicode_Check(rhs) ? own(PyUnicode_Substring(rhs, 0, 60)) : pstr(""));
  return d;
}

// The first 8 holder rows as {scope, kind, lines (first 5)}, and the count left out.
void add_holders(const CodeIndex& ix, PyObject* card, std::string_view id) {
  Id i = ix.find_id(id);
  const auto& rows = ix.referenced_by.get(i);
  if (rows.empty()) return;
  Ref l = new_list();
  for (size_t k = 0; k < rows.size() && k < 8; ++k) {
    PyObject* row = ix.refs[static_cast<size_t>(rows[k])].obj.get();
    Ref r = new_dict();
    dset(r.get(), SORVO_KEY("scope"), item(row, SORVO_KEY("scope")));
    dcopy(r.get(), row, SORVO_KEY("kind"));
    PyObject* sites = dget(row, SORVO_KEY("sites"));
    Ref lines = sites ? own(PySequence_GetSlice(sites, 0, 5)) : new_list();
    dset(r.get(), SORVO_KEY("lines"), lines);
    lappend(l.get(), r);
  }
  dset(card, SORVO_KEY("referenced_by"), l);
  // With 11 rows, 8 are listed and this holds 3; with 8 or fewer the key is absent.
  if (rows.size() > 8) dset(card, SORVO_KEY("referenced_by_more"), pint(static_cast<long long>(rows.size() - 8)));
}

Ref binding_card(const CodeIndex& ix, size_t at) {
  const Binding& b = ix.bindings[at];
  Ref card = binding_brief(ix, at);
  // The card gives line and value per assignment instead, so the first entry's copies are dropped.
  PyDict_DelItem(card.get(), SORVO_KEY("line"));
  PyDict_DelItem(card.get(), SORVO_KEY("value"));
  Id scope = ix.find_id(b.scope);
  // The scope's node supplies the path when it has one. Otherwise the text before "::" serves:
  // "a/m.py::f" gives "a/m.py", and a scope without "::" is used whole.
  PyObject* path = ix.is_node(scope) ? dget(ix.nodes[static_cast<size_t>(scope)].obj.get(), SORVO_KEY("path")) : nullptr;
  if (path && path != Py_None)
    dset(card.get(), SORVO_KEY("path"), path);
  else
    dset(card.get(), SORVO_KEY("path"), pstr(b.scope.substr(0, b.scope.find("::"))));
  Ref assignments = new_list();
  if (PyList_Check(b.seq.get())) {
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(b.seq.get()); ++k) {
      PyObject* e = PyList_GET_ITEM(b.seq.get(), k);
      Ref a = new_dict();
      dset(a.get(), SORVO_KEY("line"), item(e, SORVO_KEY("line")));
      dset(a.get(), SORVO_KEY("rhs"), item(e, SORVO_KEY("rhs")));
      dset(a.get(), SORVO_KEY("kind"), item(e, SORVO_KEY("kind")));
      PyObject* aug = dget(e, SORVO_KEY("aug"));
      // Compares identity with True, so another truthy value does not mark the entry.
      if (aug && aug == Py_True) dset(a.get(), SORVO_KEY("augmented"), Py_True);
      lappend(assignments.get(), a);
    }
  }
  dset(card.get(), SORVO_KEY("assignments"), assignments);
  dset(card.get(), SORVO_KEY("note"),
       pstr(alias_text("read_source the scope for context; backflow its function for where these values come from")));
  add_holders(ix, card.get(), b.bid);
  return card;
}

std::vector<size_t> resolve_binding(const CodeIndex& ix, std::string_view x) {
  // "::" wins over ".", and the cut is at the last separator: "a.b.c" gives owner "a.b" and field
  // "c", while "m::c.d" gives owner "m" and field "c.d". Without a separator there is no owner,
  // hence no match.
  std::string_view sep = x.find("::") != std::string_view::npos ? "::" : x.find('.') != std::string_view::npos ? "." : "";
  if (sep.empty()) return {};
  size_t cut = x.rfind(sep);
  std::string owner = text::lower(x.substr(0, cut)), field = text::lower(x.substr(cut + sep.size()));
  std::vector<size_t> out;
  for (size_t i = 0; i < ix.bindings.size(); ++i) {
    const Binding& b = ix.bindings[i];
    if (b.name_lower != field) continue;
    std::string scope = text::lower(cartograph2::strip_uid_tags(b.scope));
    // The owner may be the scope's tail or a longer ending of it, so "m.py::c" finds a binding in
    // "src/m.py::c". Both sides are lowercased first.
    bool hit = tail_of(scope) == owner ||
               (scope.size() >= owner.size() && scope.compare(scope.size() - owner.size(), owner.size(), owner) == 0);
    if (hit) out.push_back(i);
  }
  return out;
}

Ref search_one(const CodeIndex& ix, std::string_view q) {
  Ref rows = new_list();
  auto count = [&] { return static_cast<size_t>(PyList_GET_SIZE(rows.get())); };
  if (id_like(ix, q)) {
    std::vector<Id> ids = resolve(ix, q);
    for (size_t i = 0; i < ids.size() && i < kSearchMax; ++i) lappend(rows.get(), brief(ix, ids[i]));
    return rows;
  }
  std::string needle = text::lower(q);
  auto exact = ix.nodes_by_label_lower.find(needle);
  if (exact != ix.nodes_by_label_lower.end())
    for (Id id : exact->second) {
      if (count() >= kSearchMax) break;
      lappend(rows.get(), brief(ix, id));
    }
  auto eb = ix.binding_names.find(needle);
  if (eb != ix.binding_names.end())
    for (size_t b : eb->second) {
      if (count() >= kSearchMax) break;
      lappend(rows.get(), binding_brief(ix, b));
    }
  if (count() < kSearchMax)
    ix.label_scan.each(needle, [&](size_t i) {
      const Node& n = ix.nodes[i];
      // Labels equal to the needle were added by the exact pass; skipping them here prevents
      // duplicate rows.
      if (n.has_label && n.label_lower != needle) lappend(rows.get(), brief(ix, static_cast<Id>(i)));
      return count() < kSearchMax;
    });
  if (count() < kSearchMax)
    ix.binding_name_scan.each(needle, [&](size_t k) {
      const std::string& key = ix.binding_name_keys[k];
      // Returning true moves on to the next key; the exact pass has already listed this one.
      if (key == needle) return true;
      // at() throws for an absent key, so binding_name_keys and binding_names must hold the same
      // names.
      for (size_t b : ix.binding_names.at(key)) {
        if (count() >= kSearchMax) break;
        lappend(rows.get(), binding_brief(ix, b));
      }
      return count() < kSearchMax;
    });
  return rows;
}

Ref search_symbols(const CodeIndex& ix, PyObject* query) {
  auto error = [] {
    Ref d = new_dict();
    dset(d.get(), SORVO_KEY("error"), pstr("query must be a text or a list of texts"));
    return d;
  };
  if (PyList_Check(query)) {
    // Works on a copy, so the elements checked are the ones searched. All are checked before the
    // first search: one wrong element gives the error record, not partial results.
    Ref items = own(PySequence_List(query));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i)
      if (!PyUnicode_Check(PyList_GET_ITEM(items.get(), i))) return error();
    Ref out = new_dict();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* q = PyList_GET_ITEM(items.get(), i);
      // The query text is the key, so a repeated text yields one entry.
      dset(out.get(), q, search_one(ix, py::str_utf8(q)));
    }
    return out;
  }
  if (!PyUnicode_Check(query)) return error();
  return search_one(ix, py::str_utf8(query));
}

}  // namespace sorvo::colloquy::index
