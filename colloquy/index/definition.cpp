// The definition card and the profile of one symbol.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "basefacts/classify.h"
#include "colloquy/index/code_index.h"
#include "colloquy/support/aliasing.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// Answers two questions about a named symbol: a full definition card, and a shorter profile of
// what it does and what it affects. Both resolve the name first and then branch three ways: a null
// result means no match, a record with no id means the name was ambiguous and is returned as it
// is, and a record with an id leads to the build. The card starts as a copy of the resolved brief,
// which the helpers then extend in place. Definitions also cover bindings, tried by exact id
// before symbols and by name after them; profiles cover symbols only.
Ref copy_dict(PyObject* d) { return own(PyDict_Copy(d)); }

// The "imports" key is set for any file, as an empty list when the path has no import record. Each
// row is a new dict, so filling in defaults leaves the map's own record unchanged.
void add_imports(const CodeIndex& ix, PyObject* card, const Node& n) {
  Ref l = new_list();
  PyObject* imports = ix.imports_by_file.get(n.path);
  if (imports) {
    Ref items = own(PySequence_List(imports));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* rec = PyList_GET_ITEM(items.get(), i);
      Ref r = new_dict();
      dcopy(r.get(), rec, SORVO_KEY("source"));
      PyObject* wild = dget(rec, SORVO_KEY("is_wildcard"));
      // A missing wildcard flag reads as False and a missing "resolved" as an empty list, so both
      // keys are present in each row.
      dset(r.get(), SORVO_KEY("is_wildcard"), wild ? wild : Py_False);
      PyObject* res = dget(rec, SORVO_KEY("resolved"));
      dset(r.get(), SORVO_KEY("resolved"), res ? Ref::borrow(res) : new_list());
      lappend(l.get(), r);
    }
  }
  dset(card, SORVO_KEY("imports"), l);
}

void add_declarations(const CodeIndex& ix, PyObject* card, Id id) {
  Ref decls = new_dict();
  PyObject* names = dget(ix.defs_obj.get(), ix.nodes[static_cast<size_t>(id)].id_obj.get());
  if (names && PyDict_Check(names)) {
    PyObject *name, *seq;
    Py_ssize_t pos = 0;
    while (PyDict_Next(names, &pos, &name, &seq)) {
      if (!PyList_Check(seq) || PyList_GET_SIZE(seq) == 0) continue;
      // The last entry wins when a name is defined more than once: entries with rhs "red" then
      // "blue" show "blue". Names with an empty list are skipped, and a last entry without rhs
      // shows an empty string.
      PyObject* last = PyList_GET_ITEM(seq, PyList_GET_SIZE(seq) - 1);
      PyObject* rhs = dget(last, SORVO_KEY("rhs"));
      dset(decls.get(), name, rhs ? Ref::borrow(rhs) : pstr(""));
    }
  }
  dset(card, SORVO_KEY("declarations"), decls);
}

// Adds the uncertain calls in both directions. Each key is set only when its list has entries, so
// a reader must allow for either being absent.
void add_candidates(const CodeIndex& ix, PyObject* card, Id id) {
  Ref might = new_list();
  for (int32_t at : ix.candidates_by_caller.get(id)) {
    const CandEdge& e = ix.cands[static_cast<size_t>(at)];
    Ref r = new_dict();
    dset(r.get(), SORVO_KEY("name"), e.callee_name ? e.callee_name.get() : Py_None);
    Ref cl = new_list();
    // Candidate ids that are not nodes have no brief and are dropped, so a row can keep its name
    // with an empty candidates list.
    for (Id c : e.candidates)
      if (ix.is_node(c)) lappend(cl.get(), brief(ix, c));
    dset(r.get(), SORVO_KEY("candidates"), cl);
    Ref lines = new_list();
    if (e.sites && PyList_Check(e.sites.get())) {
      // The limit counts collected lines, not sites: sites without a line are passed over and the
      // scan goes on until five are found.
      for (Py_ssize_t k = 0; k < PyList_GET_SIZE(e.sites.get()) && PyList_GET_SIZE(lines.get()) < 5; ++k) {
        PyObject* line = dget(PyList_GET_ITEM(e.sites.get(), k), SORVO_KEY("line"));
        if (line) lappend(lines.get(), line);
      }
    }
    dset(r.get(), SORVO_KEY("lines"), lines);
    lappend(might.get(), r);
  }
  if (PyList_GET_SIZE(might.get())) dset(card, SORVO_KEY("might_call"), might);
  Ref by = new_list();
  std::unordered_set<Id> taken;
  for (Id c : ix.candidate_callers_of.get(id)) {
    if (PyList_GET_SIZE(by.get()) >= 8) break;
    // Only distinct nodes use up the limit of eight. Callers 3, 3, 5 give two briefs, and the
    // repeat takes no place.
    if (!ix.is_node(c) || !taken.insert(c).second) continue;
    lappend(by.get(), brief(ix, c));
  }
  if (PyList_GET_SIZE(by.get())) dset(card, SORVO_KEY("might_be_called_by"), by);
}

Ref symbol_card(const CodeIndex& ix, Id id, PyObject* brief_rec) {
  const Node& n = ix.nodes[static_cast<size_t>(id)];
  Ref card = copy_dict(brief_rec);
  PyObject* group = dget(n.obj.get(), SORVO_KEY("group"));
  // Parent is set on each card, as None when the node has no group, while the enrichment fields
  // below appear only if the record holds them.
  dset(card.get(), SORVO_KEY("parent"), group ? group : Py_None);
  Ref children = new_list();
  for (Id c : ix.children_of.get(id)) lappend(children.get(), brief(ix, c));
  dset(card.get(), SORVO_KEY("children"), children);
  for (std::string_view f : basefacts::kEnrichmentFields) {
    Ref key = pstr(f);
    if (PyObject* v = dget(n.obj.get(), key.get())) dset(card.get(), key.get(), v);
  }
  if (n.ui == Ui::Module) add_imports(ix, card.get(), n);
  if (n.ui == Ui::Style) add_declarations(ix, card.get(), id);
  add_holders(ix, card.get(), ix.text(id));
  add_candidates(ix, card.get(), id);
  return card;
}

// Gives the tails of the first cap ids in their stored order. Ids that share a tail are not merged
// here.
Ref tails(const CodeIndex& ix, const std::vector<int32_t>& ids, size_t cap) {
  Ref l = new_list();
  for (size_t i = 0; i < ids.size() && i < cap; ++i) lappend(l.get(), pstr(tail_of(ix.text(ids[i]))));
  return l;
}

}  // namespace

ProfileFeeds profile_feeds = nullptr;

Ref get_definition(const CodeIndex& ix, PyObject* name) {
  std::string x;
  bool is_text = name_text(name, x);
  if (is_text) {
    // An exact binding id is tried first, so it takes precedence over any symbol the same text
    // would resolve to.
    auto b = ix.binding_by_id.find(x);
    if (b != ix.binding_by_id.end()) return binding_card(ix, b->second);
  }
  Id id;
  Ref r = resolve_one(ix, name, &id);
  if (r && id == kNoId) return r;
  if (r) return symbol_card(ix, id, r.get());
  if (is_text) {
    std::vector<size_t> hits;
    // Reached only when no symbol matched. The lower-cased name is looked up among the binding
    // names, and the wider resolve_binding runs only if that finds nothing.
    auto bn = ix.binding_names.find(text::lower(x));
    if (bn != ix.binding_names.end() && !bn->second.empty()) hits = bn->second;
    else hits = resolve_binding(ix, x);
    if (hits.size() == 1) return binding_card(ix, hits[0]);
    if (hits.size() > 1) {
      Ref l = new_list();
      // At most 20 briefs are listed: 25 hits give 20, with no sign in the record that more exist.
      for (size_t i = 0; i < hits.size() && i < 20; ++i) lappend(l.get(), binding_brief(ix, hits[i]));
      Ref d = new_dict();
      dset(d.get(), SORVO_KEY("ambiguous"), l);
      return d;
    }
  }
  return no_match(name);
}

Ref profile(const CodeIndex& ix, PyObject* name) {
  Id id;
  Ref r = resolve_one(ix, name, &id);
  if (!r) return no_match(name);
  if (id == kNoId) return r;
  const Node& n = ix.nodes[static_cast<size_t>(id)];
  PyObject* node = n.obj.get();

  Ref symbol = new_dict();
  dset(symbol.get(), SORVO_KEY("id"), n.id_obj);
  dcopy(symbol.get(), node, SORVO_KEY("symbolKind"));
  PyObject* line = dget(node, SORVO_KEY("start_line"));
  dset(symbol.get(), SORVO_KEY("line"), line ? line : Py_None);
  PyObject* sig = dget(node, SORVO_KEY("signature"));
  PyObject* params = dget(node, SORVO_KEY("parameters"));
  // The signature is preferred, and the parameters are shown only when it is missing or empty.
  if (truthy(sig)) dset(symbol.get(), SORVO_KEY("signature"), sig);
  else if (truthy(params)) dset(symbol.get(), SORVO_KEY("parameters"), params);
  PyObject* decorators = dget(node, SORVO_KEY("decorators"));
  if (truthy(decorators)) dset(symbol.get(), SORVO_KEY("decorators"), decorators);
  PyObject* doc = dget(node, SORVO_KEY("docstring"));
  if (truthy(doc) && PyUnicode_Check(doc)) {
    std::string d = py::str_utf8(doc);
    // Only the first line is kept, then shortened with a limit of 140; a docstring without a
    // newline counts as one line. The view points into d, so d must outlive the call that makes
    // the host string.
    std::string_view first = std::string_view(d).substr(0, d.find('\n'));
    dset(symbol.get(), SORVO_KEY("docstring"), pstr(text::cp_prefix(first, 140)));
  }
  Ref card = new_dict();
  dset(card.get(), SORVO_KEY("symbol"), symbol);

  Ref does = new_dict();
  {
    // The set sorts the tails and merges equal ones, so two callees with the same tail appear
    // once. Its views point into the index's interned id text, which outlives this block.
    std::set<std::string_view> internal;
    for (Id c : ix.callees_of.get(id)) internal.insert(tail_of(ix.text(c)));
    Ref calls = new_list();
    for (std::string_view t : internal) {
      if (PyList_GET_SIZE(calls.get()) >= 30) break;
      lappend(calls.get(), pstr(t));
    }
    auto ext = ix.ext_by_scope.find(ix.text(id));
    if (ext != ix.ext_by_scope.end())
      for (const ExtCall& e : ix.ext[ext->second].calls) {
        // External calls share the limit of 30 with the internal ones and come after them: 28
        // internal tails leave room for two. They keep their stored order and are not
        // deduplicated.
        if (PyList_GET_SIZE(calls.get()) >= 30) break;
        PyObject* nm = dget(e.obj.get(), SORVO_KEY("name"));
        lappend(calls.get(), nm ? nm : Py_None);
      }
    if (PyList_GET_SIZE(calls.get())) dset(does.get(), SORVO_KEY("calls"), calls);
    PyObject* names = dget(ix.defs_obj.get(), n.id_obj.get());
    if (names && PyDict_Check(names) && PyDict_Size(names)) {
      Ref keys = own(PyDict_Keys(names));
      // Lists the first 30 names in the map's order; the slice is clipped when there are fewer.
      dset(does.get(), SORVO_KEY("defines"), own(PyList_GetSlice(keys.get(), 0, 30)));
    }
  }
  if (PyDict_Size(does.get())) dset(card.get(), SORVO_KEY("does"), does);

  // Collects what a change to the symbol could reach. Each relation is added only when it has
  // entries and has its own limit, and the section is left out if none was added.
  Ref affects = new_dict();
  if (ix.callers_of.has(id)) dset(affects.get(), SORVO_KEY("callers"), tails(ix, ix.callers_of.get(id), 20));
  if (ix.dispatch_callers_of.has(id))
    dset(affects.get(), SORVO_KEY("possible_callers_via_dispatch"), tails(ix, ix.dispatch_callers_of.get(id), 12));
  if (ix.overridden_by.has(id))
    dset(affects.get(), SORVO_KEY("overridden_by"), tails(ix, ix.overridden_by.get(id), 12));
  const auto& holders = ix.referenced_by.get(id);
  if (!holders.empty()) {
    Ref l = new_list();
    for (size_t k = 0; k < holders.size() && k < 8; ++k) {
      // The values in referenced_by are positions in refs, not ids, so the row has to be looked up
      // before its scope can be turned into text.
      PyObject* row = ix.refs[static_cast<size_t>(holders[k])].obj.get();
      Ref h = new_dict();
      dset(h.get(), SORVO_KEY("scope"), pstr(tail_of(ix.text(ix.refs[static_cast<size_t>(holders[k])].scope))));
      dcopy(h.get(), row, SORVO_KEY("kind"));
      lappend(l.get(), h);
    }
    dset(affects.get(), SORVO_KEY("held_by"), l);
  }
  if (PyDict_Size(affects.get())) dset(card.get(), SORVO_KEY("affects"), affects);
  // Feeds are asked for only when the node has parameters, even if the signature was shown in
  // their place. With no hook set, the profile simply has no "fed_by".
  if (profile_feeds && truthy(params)) {
    Ref feeds = profile_feeds(ix, id);
    if (feeds && truthy(feeds.get())) dset(card.get(), SORVO_KEY("fed_by"), feeds);
  }
  dset(card.get(), SORVO_KEY("more"),
       pstr(alias_text("skim_source for the line-by-line body; backflow for full value origins; read_source for exact text")));
  return card;
}

}  // namespace sorvo::colloquy::index
