// Typed views of the tables the data-flow walks read, converted per scope on
// first use. Map values of the wrong type read as absent.
#include "cartograph2/declarations/uid_tags.h"
#include "colloquy/index/dataflow.h"

namespace sorvo::colloquy::index {

namespace {

// Turns host dicts and lists of definitions, flow lines, calls, imports and parameters into typed
// records and caches them by scope, path or node. Most FlowTables accessors go through cached,
// which converts on a miss and hands out a pointer to the stored value. ScopeDefs is lazier still:
// it holds the host dict and converts one name at a time, or the full set when names() is asked
// for. flow_tables keeps a single FlowTables on the index, so walks over one index share the work.
uint64_t pair_key(Id a, Id b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }

std::string text_or_empty(PyObject* o) { return o && PyUnicode_Check(o) ? py::str_utf8(o) : std::string(); }

template <class F>
void each_item(PyObject* seq, F&& f) {
  if (!seq || !PyList_Check(seq)) return;
  // The size is read again on each turn, so a list that shrinks meanwhile is not overrun.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) f(PyList_GET_ITEM(seq, i));
}

// table[key] of a host dict keyed by text, borrowed; null when absent.
PyObject* entry(const Ref& table, const std::string& key) {
  if (!table || !PyDict_Check(table.get())) return nullptr;
  return dget(table.get(), pstr(key).get());
}

NameDefs load_name(PyObject* name, PyObject* seq) {
  NameDefs nd{text_or_empty(name), {}};
  each_item(seq, [&](PyObject* rec) {
    // Skipped records leave no gap, so positions in entries can differ from those in the host
    // list.
    if (!PyDict_Check(rec)) return;
    DefEntry e;
    e.obj = rec;
    e.has_line = as_int(dget(rec, SORVO_KEY("line")), e.line);
    e.rhs = text_or_empty(dget(rec, SORVO_KEY("rhs")));
    e.kind = text_or_empty(dget(rec, SORVO_KEY("kind")));
    PyObject* sc = dget(rec, SORVO_KEY("scope"));
    e.has_scope = sc && PyUnicode_Check(sc);
    e.scope = text_or_empty(sc);
    // Blanked once here because the walks test the same right-hand side for many names.
    e.blanked = blank_groups(e.rhs);
    nd.entries.push_back(std::move(e));
  });
  return nd;
}

std::unique_ptr<ScopeDefs> load_scope_defs(PyObject* names) {
  if (!names || !PyDict_Check(names)) return nullptr;
  auto sd = std::make_unique<ScopeDefs>();
  sd->src = Ref::borrow(names);
  return sd;
}

template <class Map, class Make>
auto* cached(Map& m, const typename Map::key_type& k, Make&& make) {
  auto it = m.find(k);
  // A null result is stored as well, so an absent key is not looked up in the host table again.
  // The value sits behind a smart pointer, so pointers already handed out survive later inserts.
  if (it == m.end()) it = m.emplace(k, make()).first;
  return it->second.get();
}

}  // namespace

// Converts just the requested name; a missing one is remembered as null.
const NameDefs* ScopeDefs::find(const std::string& name) const {
  auto it = one_.find(name);
  if (it != one_.end()) return it->second.get();
  std::unique_ptr<NameDefs> nd;
  Ref key = pstr(name);
  if (PyObject* seq = dget(src.get(), key.get())) nd = std::make_unique<NameDefs>(load_name(key.get(), seq));
  return one_.emplace(name, std::move(nd)).first->second.get();
}

const std::vector<NameDefs>& ScopeDefs::names() const {
  // Built once and then left alone, so the returned reference stays good while a recursive walk
  // asks for the same scope again. It is separate from the one-name cache above.
  if (!all_) {
    all_ = std::make_unique<std::vector<NameDefs>>();
    PyObject *name, *seq;
    Py_ssize_t pos = 0;
    while (PyDict_Next(src.get(), &pos, &name, &seq)) all_->push_back(load_name(name, seq));
  }
  return *all_;
}

const ScopeDefs* FlowTables::defs(const std::string& scope) {
  return cached(defs_, scope, [&] { return load_scope_defs(entry(ix_.defs_obj, scope)); });
}

// The module definitions of a file are those of its module scope.
const ScopeDefs* FlowTables::module_defs(const std::string& path) { return defs(path + "::<module>"); }

const std::vector<FlowLineRec>* FlowTables::flow(const std::string& scope) {
  return cached(flow_, scope, [&]() -> std::unique_ptr<std::vector<FlowLineRec>> {
    PyObject* list = entry(ix_.flow_obj, scope);
    // Null means the scope has no entry; an entry that is no list gives an empty vector.
    if (!list) return nullptr;
    auto out = std::make_unique<std::vector<FlowLineRec>>();
    each_item(list, [&](PyObject* rec) {
      FlowLineRec l;
      l.has_line = as_int(dget(rec, SORVO_KEY("line")), l.line);
      l.text = text_or_empty(dget(rec, SORVO_KEY("text")));
      out->push_back(std::move(l));
    });
    return out;
  });
}

const std::vector<ExtCallRec>* FlowTables::ext(const std::string& scope) {
  return cached(ext_, scope, [&]() -> std::unique_ptr<std::vector<ExtCallRec>> {
    auto at = ix_.ext_by_scope.find(scope);
    if (at == ix_.ext_by_scope.end()) return nullptr;
    auto out = std::make_unique<std::vector<ExtCallRec>>();
    for (const ExtCall& e : ix_.ext[at->second].calls) {
      ExtCallRec c;
      c.has_line = as_int(dget(e.obj.get(), SORVO_KEY("line")), c.line);
      // The name comes from the typed call, line and args from its host record.
      c.name = e.name;
      c.args = text_or_empty(dget(e.obj.get(), SORVO_KEY("args")));
      out->push_back(std::move(c));
    }
    return out;
  });
}

// sinks_of_name holds the returned reference while it recurses into further lookups, so the map
// must not move its elements on insert.
const std::vector<SiteRec>& FlowTables::sites(Id caller, Id callee) {
  // The ids pass through uint32_t so a negative one cannot spread its sign bits over the other
  // half: caller 1 and callee 2 give 0x100000002.
  uint64_t k = pair_key(caller, callee);
  auto it = sites_.find(k);
  if (it != sites_.end()) return it->second;
  std::vector<SiteRec> out;
  // A missing id on either side gives an empty list, which is cached like any other.
  if (caller != kNoId && callee != kNoId)
    each_item(ix_.sites_of(caller, callee), [&](PyObject* rec) {
      SiteRec s;
      s.has_line = as_int(dget(rec, SORVO_KEY("line")), s.line);
      s.args = text_or_empty(dget(rec, SORVO_KEY("args")));
      out.push_back(std::move(s));
    });
  return sites_.emplace(k, std::move(out)).first->second;
}

const std::vector<ImportRec>* FlowTables::imports(const std::string& path) {
  return cached(imports_, path, [&]() -> std::unique_ptr<std::vector<ImportRec>> {
    PyObject* list = ix_.imports_by_file.get(path);
    if (!list) return nullptr;
    auto out = std::make_unique<std::vector<ImportRec>>();
    each_item(list, [&](PyObject* rec) {
      ImportRec r;
      r.source = text_or_empty(dget(rec, SORVO_KEY("source")));
      PyObject* res = dget(rec, SORVO_KEY("resolved"));
      // An empty "resolved" list leaves the import unresolved; of several targets the first is
      // taken.
      if (res && PyList_Check(res) && PyList_GET_SIZE(res) > 0) {
        r.resolved = true;
        r.first = text_or_empty(PyList_GET_ITEM(res, 0));
      }
      out->push_back(std::move(r));
    });
    return out;
  });
}

const std::vector<std::string>* FlowTables::params(Id node) {
  // Tested before the cache, since the conversion indexes nodes directly.
  if (!ix_.is_node(node)) return nullptr;
  return cached(params_, node, [&]() -> std::unique_ptr<std::vector<std::string>> {
    PyObject* p = dget(ix_.nodes[static_cast<size_t>(node)].obj.get(), SORVO_KEY("parameters"));
    if (!p || !PyList_Check(p)) return nullptr;
    auto names = std::make_unique<std::vector<std::string>>();
    each_item(p, [&](PyObject* s) {
      if (PyUnicode_Check(s)) names->push_back(py::str_utf8(s));
    });
    return names;
  });
}

// Keyed by node because file_symbol asks for the tail of each node in a file when it builds that
// file's table.
const std::string& FlowTables::bare_tail(Id id) {
  auto it = bare_.find(id);
  if (it == bare_.end()) it = bare_.emplace(id, cartograph2::strip_uid_tags(tail_of(ix_.text(id)))).first;
  return it->second;
}

Id FlowTables::file_symbol(const std::string& path, const std::string& bare) {
  auto f = file_tails_.find(path);
  if (f == file_tails_.end()) {
    // Node ids are their file's path, "::" and the qualified name.
    std::unordered_map<std::string, Id> tails;
    auto ids = ix_.nodes_by_path.find(path);
    if (ids != ix_.nodes_by_path.end())
      for (Id i : ids->second) {
        const std::string& id = ix_.text(i);
        // The first "::" must sit right after the path: for "a.py", "a.py::f" passes and
        // "a.pyx::f" does not. If two nodes share a bare name, the first in the file's list keeps
        // it.
        if (id.size() > path.size() + 1 && id.compare(0, path.size(), path) == 0 && id.find("::") == path.size())
          tails.try_emplace(bare_tail(i), i);
      }
    f = file_tails_.emplace(path, std::move(tails)).first;
  }
  auto hit = f->second.find(bare);
  return hit == f->second.end() ? kNoId : hit->second;
}

const Str* FlowTables::skim(Id node) {
  // Skims are keyed by id text, so one pass maps them to nodes. Ids without a node are left out,
  // and the first item for a node wins. Positions are stored and read through items() on each
  // request.
  if (!skims_made_) {
    const auto& items = ix_.skims.items();
    for (size_t i = 0; i < items.size(); ++i) {
      Id id = ix_.find_id(items[i].first);
      if (id != kNoId) skim_at_.try_emplace(id, i);
    }
    skims_made_ = true;
  }
  auto at = skim_at_.find(node);
  if (at == skim_at_.end()) return nullptr;
  const Value& v = ix_.skims.items()[at->second].second;
  return v.is_string() ? &v.as_string() : nullptr;
}

FlowTables& flow_tables(const CodeIndex& ix) {
  // Made on first use even through a const index, then reused by later calls.
  if (!ix.flow_tables) ix.flow_tables = std::make_shared<FlowTables>(ix);
  return *ix.flow_tables;
}

// A text with no node still gives a usable scope: tables keyed by text can be read, while steps
// over the call graph are skipped for want of an id.
Scope make_scope(const CodeIndex& ix, std::string_view text) {
  Scope s;
  s.null = false;
  s.text = std::string(text);
  s.id = ix.find_id(text);
  return s;
}

Scope null_scope() { return Scope{}; }

}  // namespace sorvo::colloquy::index
