// Typed copies of the tables the data-flow walks read, made once per index on
// the first walk. Map values of the wrong type read as absent.
#include "cartograph2/declarations/uid_tags.h"
#include "colloquy/index/dataflow.h"

namespace sorvo::colloquy::index {

namespace {

uint64_t pair_key(Id a, Id b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }

Id intern_extra(const CodeIndex& ix, FlowTables& ft, std::string_view s) {
  Id i = ft.find(ix, s);
  if (i != kNoId) return i;
  ft.extra.emplace_back(s);
  i = static_cast<Id>(ix.id_text.size() + ft.extra.size() - 1);
  ft.extra_id.emplace(ft.extra.back(), i);
  return i;
}

std::string text_or_empty(PyObject* o) { return o && PyUnicode_Check(o) ? py::str_utf8(o) : std::string(); }

template <class F>
void each_item(PyObject* seq, F&& f) {
  if (!seq || !PyList_Check(seq)) return;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) f(PyList_GET_ITEM(seq, i));
}

ScopeDefs load_scope_defs(PyObject* names) {
  ScopeDefs sd;
  if (!names || !PyDict_Check(names)) return sd;
  PyObject *name, *seq;
  Py_ssize_t pos = 0;
  while (PyDict_Next(names, &pos, &name, &seq)) {
    NameDefs nd{text_or_empty(name), {}};
    each_item(seq, [&](PyObject* rec) {
      if (!PyDict_Check(rec)) return;
      DefEntry e;
      e.obj = rec;
      e.has_line = as_int(dget(rec, SORVO_KEY("line")), e.line);
      e.rhs = text_or_empty(dget(rec, SORVO_KEY("rhs")));
      e.kind = text_or_empty(dget(rec, SORVO_KEY("kind")));
      PyObject* sc = dget(rec, SORVO_KEY("scope"));
      e.has_scope = sc && PyUnicode_Check(sc);
      e.scope = text_or_empty(sc);
      e.blanked = blank_groups(e.rhs);
      nd.entries.push_back(std::move(e));
    });
    auto [it, fresh] = sd.at.try_emplace(nd.name, sd.names.size());
    if (fresh) sd.names.push_back(std::move(nd));
    else sd.names[it->second] = std::move(nd);
  }
  return sd;
}

void load(const CodeIndex& ix, FlowTables& ft) {
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  if (ix.defs_obj && PyDict_Check(ix.defs_obj.get()))
    while (PyDict_Next(ix.defs_obj.get(), &pos, &k, &v))
      if (PyUnicode_Check(k)) ft.defs[intern_extra(ix, ft, py::str_utf8(k))] = load_scope_defs(v);
  for (const auto& [path, names] : ix.module_defs) ft.module_defs[path] = load_scope_defs(names.get());

  pos = 0;
  if (ix.flow_obj && PyDict_Check(ix.flow_obj.get()))
    while (PyDict_Next(ix.flow_obj.get(), &pos, &k, &v)) {
      if (!PyUnicode_Check(k)) continue;
      std::vector<FlowLineRec> lines;
      each_item(v, [&](PyObject* rec) {
        FlowLineRec l;
        l.has_line = as_int(dget(rec, SORVO_KEY("line")), l.line);
        l.text = text_or_empty(dget(rec, SORVO_KEY("text")));
        lines.push_back(std::move(l));
      });
      ft.flow[intern_extra(ix, ft, py::str_utf8(k))] = std::move(lines);
    }

  for (const ScopeCalls& sc : ix.ext) {
    std::vector<ExtCallRec> calls;
    for (const ExtCall& e : sc.calls) {
      ExtCallRec c;
      c.has_line = as_int(dget(e.obj.get(), SORVO_KEY("line")), c.line);
      c.name = e.name;
      c.args = text_or_empty(dget(e.obj.get(), SORVO_KEY("args")));
      calls.push_back(std::move(c));
    }
    ft.ext[intern_extra(ix, ft, sc.scope)] = std::move(calls);
  }

  for (auto [a, b] : ix.edge_pairs) {
    std::vector<SiteRec> sites;
    each_item(ix.sites_of(a, b), [&](PyObject* rec) {
      SiteRec s;
      s.has_line = as_int(dget(rec, SORVO_KEY("line")), s.line);
      s.args = text_or_empty(dget(rec, SORVO_KEY("args")));
      sites.push_back(std::move(s));
    });
    ft.sites[pair_key(a, b)] = std::move(sites);
  }

  for (const auto& [path, list] : ix.imports_by_file.items) {
    std::vector<ImportRec> imps;
    each_item(list.get(), [&](PyObject* rec) {
      ImportRec r;
      r.source = text_or_empty(dget(rec, SORVO_KEY("source")));
      PyObject* res = dget(rec, SORVO_KEY("resolved"));
      if (res && PyList_Check(res) && PyList_GET_SIZE(res) > 0) {
        r.resolved = true;
        r.first = text_or_empty(PyList_GET_ITEM(res, 0));
      }
      imps.push_back(std::move(r));
    });
    ft.imports[path] = std::move(imps);
  }

  ft.params.resize(ix.nodes.size());
  for (size_t i = 0; i < ix.nodes.size(); ++i) {
    PyObject* p = dget(ix.nodes[i].obj.get(), SORVO_KEY("parameters"));
    if (!p || !PyList_Check(p)) continue;
    std::vector<std::string> names;
    each_item(p, [&](PyObject* s) {
      if (PyUnicode_Check(s)) names.push_back(py::str_utf8(s));
    });
    ft.params[i] = std::move(names);
  }

  ft.bare_tail.reserve(ix.id_text.size());
  for (const std::string& id : ix.id_text) ft.bare_tail.push_back(cartograph2::strip_uid_tags(tail_of(id)));
  for (size_t i = 0; i < ix.nodes.size(); ++i) {
    const std::string& id = ix.text(static_cast<Id>(i));
    size_t sep = id.find("::");
    if (sep == std::string::npos) continue;
    ft.file_tails[id.substr(0, sep)].try_emplace(ft.bare_tail[i], static_cast<Id>(i));
  }

  const auto& skims = ix.skims.items();
  for (size_t i = 0; i < skims.size(); ++i) {
    Id id = ft.find(ix, skims[i].first);
    if (id != kNoId) ft.skim_at[id] = i;
  }
}

}  // namespace

Id FlowTables::find(const CodeIndex& ix, std::string_view s) const {
  Id i = ix.find_id(s);
  if (i != kNoId) return i;
  auto it = extra_id.find(s);
  return it == extra_id.end() ? kNoId : it->second;
}

const ScopeDefs* FlowTables::defs_of(Id scope) const {
  if (scope == kNoId) return nullptr;
  auto it = defs.find(scope);
  return it == defs.end() ? nullptr : &it->second;
}

const std::vector<SiteRec>& FlowTables::sites_of(Id caller, Id callee) const {
  static const std::vector<SiteRec> none;
  auto it = sites.find(pair_key(caller, callee));
  return it == sites.end() ? none : it->second;
}

const FlowTables& flow_tables(const CodeIndex& ix) {
  if (!ix.flow_tables) {
    auto ft = std::make_shared<FlowTables>();
    load(ix, *ft);
    ix.flow_tables = std::move(ft);
  }
  return *ix.flow_tables;
}

Scope make_scope(const CodeIndex& ix, std::string_view text) {
  Scope s;
  s.null = false;
  s.text = std::string(text);
  s.id = flow_tables(ix).find(ix, text);
  return s;
}

Scope null_scope() { return Scope{}; }

}  // namespace sorvo::colloquy::index
