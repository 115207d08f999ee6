// Construction of the code index: the map base layer's enriched map, skims and
// edge counts, then every id-keyed table in one fixed sequence.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "basefacts/enriched_map.h"
#include "basefacts/skims.h"
#include "colloquy/index/code_index.h"
#include "colloquy/index/overlay.h"
#include "common/depth_guard.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

// Ids are dense and handed out in first-seen order: the third new text gets id 2, and asking for a
// known text returns its old id. The map key is taken from the stored copy, not from the caller's
// view.
Id CodeIndex::intern(std::string_view s) {
  auto it = id_of.find(s);
  if (it != id_of.end()) return it->second;
  id_text.emplace_back(s);
  Id i = static_cast<Id>(id_text.size() - 1);
  id_of.emplace(id_text.back(), i);
  return i;
}

// Looks up without adding, so probing for an unknown text gives kNoId and leaves the id table as
// it was.
Id CodeIndex::find_id(std::string_view s) const {
  auto it = id_of.find(s);
  return it == id_of.end() ? kNoId : it->second;
}

// A node gives back the very key object of the symbols table; any other id gets its string from
// the interned text.
Ref CodeIndex::id_str(Id i) const {
  if (is_node(i)) return nodes[static_cast<size_t>(i)].id_obj;
  return pstr(text(i));
}

// The key packs the caller into the high 32 bits and the callee into the low 32, so caller 1 and
// callee 2 give 0x100000002. Going through uint32_t stops a negative id from spreading its sign
// into the other half. The result is borrowed from the table, or null when the pair has no entry;
// load_edges must build the key the same way.
PyObject* CodeIndex::sites_of(Id caller, Id callee) const {
  auto it = edge_sites.find((uint64_t(uint32_t(caller)) << 32) | uint32_t(callee));
  return it == edge_sites.end() ? nullptr : it->second.get();
}

namespace {

// A table of the map for the skim builder; absent stays absent.
std::optional<Value> map_table(PyObject* data, const char* key) {
  PyObject* v = PyMapping_GetItemString(data, key);
  if (!v) {
    // Only a KeyError means the table is absent; another error raised by the mapping is passed on.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PythonError();
    PyErr_Clear();
    return std::nullopt;
  }
  Ref o(v);
  return py::from_python(o.get());
}

// Interns a Python text after checking its type; the last argument only names the value in the
// error message.
Id text_id(CodeIndex& ix, PyObject* o, const char* what) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be a text, not %.100s", what, Py_TYPE(o)->tp_name);
    throw PythonError();
  }
  return ix.intern(py::str_utf8(o));
}

Ui ui_of(PyObject* cat) {
  std::string c = utf8(cat);
  if (c == "module") return Ui::Module;
  if (c == "function") return Ui::Function;
  if (c == "style") return Ui::Style;
  if (c == "class") return Ui::Class;
  return Ui::Other;
}

// Must be the first step that interns anything. The dict's keys are distinct, so with an empty id
// table the nth key gets id n, which is also its position in nodes; is_node and the lookups by id
// rest on that match.
void load_nodes(CodeIndex& ix) {
  PyObject* nodes = need_dict(ix.nodes_obj.get(), "symbols");
  ix.nodes.reserve(static_cast<size_t>(PyDict_Size(nodes)));
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  // Groups wait until all node ids are taken. If node 0 had its group interned inside the loop, a
  // new group text would get id 1, and the second node would get id 2 while sitting at position 1.
  std::vector<std::pair<size_t, PyObject*>> groups;
  while (PyDict_Next(nodes, &pos, &k, &v)) {
    Id id = text_id(ix, k, "a node id");
    (void)id;
    need_dict(v, "a node");
    Node n;
    n.obj = Ref::borrow(v);
    n.id_obj = Ref::borrow(k);
    PyObject* label = dget(v, SORVO_KEY("label"));
    n.label_obj = Ref::borrow(label ? label : Py_None);
    if (label && PyUnicode_Check(label)) {
      n.has_label = true;
      n.label = py::str_utf8(label);
      n.label_lower = text::lower(n.label);
    }
    PyObject* path = dget(v, SORVO_KEY("path"));
    n.path_obj = Ref::borrow(path ? path : Py_None);
    n.path = utf8(path);
    n.kind_obj = Ref::borrow(dget(v, SORVO_KEY("symbolKind")));
    n.ui = ui_of(dget(v, SORVO_KEY("UI_category")));
    n.has_start = as_int(dget(v, SORVO_KEY("start_line")), n.start);
    n.has_end = as_int(dget(v, SORVO_KEY("end_line")), n.end);
    PyObject* g = dget(v, SORVO_KEY("group"));
    if (g && PyUnicode_Check(g)) groups.emplace_back(ix.nodes.size(), g);
    ix.nodes.push_back(std::move(n));
  }
  // A group that names a node resolves to that node's id; another text gets an id beyond the
  // nodes.
  for (auto& [i, g] : groups) ix.nodes[i].group = ix.intern(py::str_utf8(g));
  for (size_t i = 0; i < ix.nodes.size(); ++i) {
    const Node& n = ix.nodes[i];
    if (n.has_label) ix.nodes_by_label_lower[n.label_lower].push_back(static_cast<Id>(i));
    ix.nodes_by_path[n.path].push_back(static_cast<Id>(i));
    // A node without a label still adds an empty entry, so the scan gets one entry per node in id
    // order.
    ix.label_scan.add(n.has_label ? std::string_view(n.label_lower) : std::string_view());
  }
  ix.label_scan.seal();
}

// Returns a new reference that the caller must own; the callers wrap it in a Ref at once.
PyObject* enriched_get(const CodeIndex& ix, const char* key) {
  return item(ix.enriched.get(), own(PyUnicode_FromString(key)).get()).release();
}

// Keeps a FileRec for each record, even when two share a path. A record without imports gets a
// fresh empty list.
void load_files(CodeIndex& ix, PyObject* files) {
  Seq seq(files, "files");
  for (Py_ssize_t i = 0; i < seq.size(); ++i) {
    PyObject* rec = seq[i];
    Ref path = item(rec, SORVO_KEY("path"));
    FileRec f{Ref::borrow(rec), path, utf8(path.get())};
    // imports_by_file: a later record with the same path replaces the value.
    PyObject* imports = dget(rec, SORVO_KEY("imports"));
    ix.imports_by_file.set(f.path, imports ? Ref::borrow(imports) : new_list());
    ix.files.push_back(std::move(f));
  }
}

// Uses two sources: the dict keyed by (caller, callee) fills the adjacency lists in both
// directions, and the enriched rows supply the call sites. PyTuple_GET_ITEM does no checking, so
// the keys have to be tuples of at least two items. An endpoint that is no symbol is interned too
// and gets an id beyond the nodes, which is why readers test is_node.
void load_edges(CodeIndex& ix) {
  PyObject* edges = need_dict(ix.edges_obj.get(), "edges");
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(edges, &pos, &k, &v)) {
    Id caller = text_id(ix, PyTuple_GET_ITEM(k, 0), "an edge's caller");
    Id callee = text_id(ix, PyTuple_GET_ITEM(k, 1), "an edge's callee");
    ix.callees_of.append(caller, callee);
    ix.callers_of.append(callee, caller);
  }
  Ref rows(enriched_get(ix, "edges"));
  Seq seq(rows.get(), "edges");
  for (Py_ssize_t i = 0; i < seq.size(); ++i) {
    PyObject* row = seq[i];
    Id caller = text_id(ix, item(row, SORVO_KEY("caller")).get(), "an edge's caller");
    Id callee = text_id(ix, item(row, SORVO_KEY("callee")).get(), "an edge's callee");
    Ref sites = item(row, SORVO_KEY("sites"));
    uint64_t key = (uint64_t(uint32_t(caller)) << 32) | uint32_t(callee);
    // A repeated pair keeps its first place in edge_pairs but takes the sites of the last row.
    auto [it, fresh] = ix.edge_sites.try_emplace(key, sites);
    if (fresh) ix.edge_pairs.emplace_back(caller, callee);
    else it->second = sites;
  }
}

// Stores each record once in cands. The caller table holds positions in cands, while the reverse
// table goes straight from a candidate to the caller's id.
void load_candidates(CodeIndex& ix) {
  ix.candidate_edges_obj = Ref(enriched_get(ix, "candidate_edges"));
  Seq seq(ix.candidate_edges_obj.get(), "candidate_edges");
  for (Py_ssize_t i = 0; i < seq.size(); ++i) {
    PyObject* rec = seq[i];
    CandEdge c;
    c.caller = text_id(ix, item(rec, SORVO_KEY("caller")).get(), "a candidate edge's caller");
    Seq cands(item(rec, SORVO_KEY("candidates")).get(), "candidates");
    for (Py_ssize_t j = 0; j < cands.size(); ++j) c.candidates.push_back(text_id(ix, cands[j], "a candidate"));
    c.obj = Ref::borrow(rec);
    PyObject* sites = dget(rec, SORVO_KEY("sites"));
    c.sites = Ref::borrow(sites);
    PyObject* name = dget(rec, SORVO_KEY("callee_name"));
    c.callee_name = Ref::borrow(name);
    // Read before the push, so it is the position the record is about to take.
    int32_t at = static_cast<int32_t>(ix.cands.size());
    ix.candidates_by_caller.append(c.caller, at);
    for (Id cand : c.candidates) ix.candidate_callers_of.append(cand, c.caller);
    ix.cands.push_back(std::move(c));
  }
}

// Fills inheritance in both directions, then references by position in refs, looked up by symbol
// or by enclosing scope. Last it turns each node's group into a child list, in node order.
void load_inheritance_and_refs(CodeIndex& ix) {
  Ref inh(enriched_get(ix, "inheritance"));
  Seq rows(inh.get(), "inheritance");
  for (Py_ssize_t i = 0; i < rows.size(); ++i) {
    Id sub = text_id(ix, item(rows[i], SORVO_KEY("subclass")).get(), "a subclass");
    Id base = text_id(ix, item(rows[i], SORVO_KEY("base")).get(), "a base");
    ix.bases_of.append(sub, base);
    ix.subclasses_of.append(base, sub);
  }
  ix.references_obj = Ref(enriched_get(ix, "references"));
  Seq refs(ix.references_obj.get(), "references");
  for (Py_ssize_t i = 0; i < refs.size(); ++i) {
    PyObject* row = refs[i];
    Id sym = text_id(ix, item(row, SORVO_KEY("symbol")).get(), "a reference's symbol");
    Id scope = text_id(ix, item(row, SORVO_KEY("scope")).get(), "a reference's scope");
    int32_t at = static_cast<int32_t>(ix.refs.size());
    ix.refs.push_back({sym, scope, Ref::borrow(row)});
    ix.referenced_by.append(sym, at);
    ix.references_out.append(scope, at);
  }
  for (size_t i = 0; i < ix.nodes.size(); ++i)
    if (ix.nodes[i].group != kNoId) ix.children_of.append(ix.nodes[i].group, static_cast<Id>(i));
}

// Reads the caller's own map rather than the enriched one. A missing table, or data that is no
// mapping, counts as an empty table; other lookup errors are raised.
void load_external_calls(CodeIndex& ix, PyObject* data) {
  PyObject* ext = PyMapping_Check(data) ? PyMapping_GetItemString(data, "external_calls") : nullptr;
  if (!ext) {
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_KeyError)) throw PythonError();
    // Clears the KeyError; when data was no mapping, no error is set and this does nothing.
    PyErr_Clear();
    ix.external_calls_obj = new_dict();
  } else {
    ix.external_calls_obj = Ref(ext);
  }
  PyObject* table = need_dict(ix.external_calls_obj.get(), "external_calls");
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(table, &pos, &k, &v)) {
    ScopeCalls sc{Ref::borrow(k), utf8(k), {}};
    Seq calls(v, "a scope's external calls");
    for (Py_ssize_t i = 0; i < calls.size(); ++i) {
      PyObject* c = calls[i];
      ExtCall e;
      e.obj = Ref::borrow(c);
      std::string kind = utf8(dget(need_dict(c, "an external call"), SORVO_KEY("kind")));
      e.unresolved = kind == "unknown" || kind == "unresolved";
      // The unresolved-call listing reads the name even when supposed is given.
      PyObject* name = e.unresolved ? item(c, SORVO_KEY("name")).get() : dget(c, SORVO_KEY("name"));
      e.name = utf8(name);
      as_int(dget(c, SORVO_KEY("line")), e.line);
      sc.calls.push_back(std::move(e));
    }
    // Taken before the push, so the stored number is the position of this scope in ext.
    ix.ext_by_scope[sc.scope] = ix.ext.size();
    ix.ext.push_back(std::move(sc));
  }
}

// Null, None and an empty list all become a fresh list; another value is shared as it is, without
// a type check.
Ref list_or_new(PyObject* v) {
  if (!v || v == Py_None || (PyList_Check(v) && PyList_GET_SIZE(v) == 0)) return new_list();
  return Ref::borrow(v);
}

// Gives each defined name that is not itself a node a binding id. Module scopes drop their suffix:
// scope "a.py::<module>" with name "X" gives "a.py::X", while scope "a.py::f" with name "x" gives
// "a.py::f::x". Needs the node ids from load_nodes.
void load_defs(CodeIndex& ix) {
  PyObject* defs = need_dict(ix.defs_obj.get(), "defs");
  static const std::string_view kModule = "::<module>";
  PyObject *scope, *names;
  Py_ssize_t pos = 0;
  while (PyDict_Next(defs, &pos, &scope, &names)) {
    std::string s = utf8(scope);
    bool module = s.size() >= kModule.size() && s.compare(s.size() - kModule.size(), kModule.size(), kModule) == 0;
    need_dict(names, "a scope's definitions");
    // The last "::" is the one that opens the suffix, so "a.py::<module>" is filed under "a.py".
    if (module) ix.module_defs.emplace_back(s.substr(0, s.rfind("::")), Ref::borrow(names));
    std::string prefix = module ? s.substr(0, s.size() - kModule.size()) : s;
    PyObject *name, *seq;
    Py_ssize_t npos = 0;
    while (PyDict_Next(names, &npos, &name, &seq)) {
      std::string n = utf8(name);
      std::string bid = prefix + "::" + n;
      // Uses find_id and not intern, so names that are only bindings do not enter the id table.
      if (ix.is_node(ix.find_id(bid))) continue;
      Binding b{bid, Ref::borrow(scope), Ref::borrow(name), Ref::borrow(seq), Ref(), s, n, text::lower(n)};
      size_t at;
      auto it = ix.binding_by_id.find(bid);
      // Two scopes can yield the same id: "a.py" and "a.py::<module>" both give "a.py::X". The
      // later binding then replaces the earlier in place, so positions already handed out stay
      // valid.
      if (it != ix.binding_by_id.end()) {
        at = it->second;
        ix.bindings[at] = std::move(b);
      } else {
        at = ix.bindings.size();
        ix.binding_by_id.emplace(bid, at);
        ix.bindings.push_back(std::move(b));
      }
      // Read back from the stored binding, since b has been moved from by now.
      const std::string& low = ix.bindings[at].name_lower;
      auto [bn, fresh] = ix.binding_names.try_emplace(low);
      if (fresh) ix.binding_name_keys.push_back(low);
      bn->second.push_back(at);
    }
  }
}

// Adds the keys in the order of binding_name_keys, so the scan's entries line up with that list.
// Runs after load_defs, when the names are complete.
void seal_binding_names(CodeIndex& ix) {
  for (const std::string& k : ix.binding_name_keys) ix.binding_name_scan.add(k);
  ix.binding_name_scan.seal();
}

// Files sharing a path are settled by the last record for line counts, but a language stays until
// a later record gives a non-empty one.
void load_file_tables(CodeIndex& ix) {
  for (const FileRec& f : ix.files) {
    PyObject* lc = dget(f.rec.get(), SORVO_KEY("line_count"));
    ix.file_lines.set(f.path, Ref::borrow(lc ? lc : Py_None));
    long long n;
    // The erase keeps the two tables in step: if a path first has 10 lines and a later record has
    // no count, file_lines ends as None and the old 10 must not survive here.
    if (as_int(lc, n)) ix.line_count[f.path] = n;
    else ix.line_count.erase(f.path);
    PyObject* lang = dget(f.rec.get(), SORVO_KEY("language"));
    if (lang && lang != Py_None && PyObject_IsTrue(lang) == 1) ix.file_language.set(f.path, Ref::borrow(lang));
  }
}

// Registers each module under its path as written, with forward slashes only and with backslashes
// only, so "src/a.py" is also found as "src\a.py". Bare file names are added afterwards, when it
// is known which are unique.
void load_module_paths(CodeIndex& ix) {
  // A later module with the same key takes over the id, while the key keeps its first place in
  // module_keys and is not listed twice.
  auto set = [&](const std::string& key, Id id) {
    auto [it, fresh] = ix.module_id_by_path.try_emplace(key, id);
    if (fresh) ix.module_keys.push_back(key);
    else it->second = id;
  };
  std::vector<std::string> names;
  std::unordered_map<std::string, std::vector<Id>> by_name;
  for (size_t i = 0; i < ix.nodes.size(); ++i) {
    const Node& n = ix.nodes[i];
    if (n.ui != Ui::Module) continue;
    Id id = static_cast<Id>(i);
    std::string fwd = n.path, back = n.path;
    std::replace(fwd.begin(), fwd.end(), '\\', '/');
    std::replace(back.begin(), back.end(), '/', '\\');
    set(n.path, id);
    set(fwd, id);
    set(back, id);
    size_t cut = n.path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? n.path : n.path.substr(cut + 1);
    auto [it, fresh] = by_name.try_emplace(name);
    if (fresh) names.push_back(name);
    it->second.push_back(id);
  }
  for (const std::string& name : names) {
    const auto& ids = by_name[name];
    // With "src/util.py" and "lib/util.py" the name "util.py" is ambiguous and gets no entry of
    // its own. A key that already exists, such as a module lying at the root, is not replaced.
    if (ids.size() == 1 && !ix.module_id_by_path.count(name)) set(name, ids[0]);
  }
}

}  // namespace

namespace {

// The uncapped outlines, built on a worker thread from tables converted up
// front while the rest of the index is built; outlines never see the overlay's
// candidate edges (the base layer's candidate list is empty).
class SkimBuild {
 public:
  // Converts the tables on the calling thread, because that reads Python objects. If it fails, the
  // error is taken out of the interpreter and held, and no worker starts; this lets the caller
  // parse the map first and report that error ahead of this one.
  explicit SkimBuild(PyObject* data) {
    try {
      defs_ = map_table(data, "defs");
      flow_ = map_table(data, "flow");
      ext_ = map_table(data, "external_calls");
      edges_ = map_table(data, "edges");
    } catch (const PythonError&) {
      PyErr_Fetch(&type_, &value_, &tb_);
      return;
    }
    refresh_host_limits();
    // The lambda captures this and reads the converted members, so the object must neither move
    // nor go away before the join.
    worker_ = std::thread([this] {
      try {
        Value none = Value(Array());
        basefacts::SkimTables t{defs_ ? &*defs_ : nullptr, flow_ ? &*flow_ : nullptr, ext_ ? &*ext_ : nullptr,
                                edges_ ? &*edges_ : nullptr, &none};
        out_ = basefacts::build_skims(t, std::nullopt);
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is kept and
        // rethrown by take on the calling thread.
        failed_ = std::current_exception();
      }
    });
  }
  // The join comes first: destroying a thread that is still joinable ends the process, and the
  // worker may still be using the members. The interpreter lock must be held here, for the join
  // and for releasing the saved error.
  ~SkimBuild() {
    join();
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(tb_);
  }
  // Raises the conversion's error, if any (after the map's own parse, whose error comes first).
  void raise_conversion_error() {
    if (!type_) return;
    // PyErr_Restore takes over the three references, so the pointers are cleared to keep the
    // destructor from releasing them again.
    PyErr_Restore(type_, value_, tb_);
    type_ = value_ = tb_ = nullptr;
    throw PythonError();
  }
  // The outlines; the builder's failure wins over a later step's.
  Object take() {
    join();
    if (failed_) {
      // The builder's exception replaces a Python error left by a later step, which must not stay
      // pending beside it.
      PyErr_Clear();
      std::rethrow_exception(failed_);
    }
    // Moves the outlines out, so a successful take is good for one call.
    return std::move(out_);
  }
  bool failed() {
    join();
    return static_cast<bool>(failed_);
  }

 private:
  // May be called repeatedly, as only the first call finds a joinable thread. Reading out_ and
  // failed_ needs no lock because take and failed both come through here first.
  void join() {
    if (worker_.joinable()) {
      // Gives up the interpreter lock while waiting, so other Python threads can run.
      PyThreadState* st = PyEval_SaveThread();
      worker_.join();
      PyEval_RestoreThread(st);
    }
  }
  std::optional<Value> defs_, flow_, ext_, edges_;
  std::thread worker_;
  Object out_;
  std::exception_ptr failed_;
  PyObject *type_ = nullptr, *value_ = nullptr, *tb_ = nullptr;
};

void build_tables(CodeIndex& ix, PyObject* data, PyObject* source_root);

}  // namespace

// Fixes which error the caller sees: first the map's parse, then the table conversion, then the
// outline builder, then the table steps. The inner block ends the life of skims, and with it the
// converted tables, before the memory is trimmed.
std::unique_ptr<CodeIndex> build_code_index(PyObject* data, PyObject* source_root) {
  auto ix = std::make_unique<CodeIndex>();
  {
    SkimBuild skims(data);
    ix->enriched = own(basefacts::parse(data));
    ix->raw = Ref::borrow(data);
    skims.raise_conversion_error();
    try {
      build_tables(*ix, data, source_root);
    } catch (...) {
      // If the builder failed as well, take throws its exception from here; otherwise the original
      // error goes on.
      if (skims.failed()) skims.take();
      throw;
    }
    ix->skims = skims.take();
  }
#ifdef __GLIBC__
  // The converted tables were large and are gone: give their pages back, and
  // let the allocator sort their millions of freed chunks now. Unsorted, the
  // queries' first allocations of a few kilobytes would each walk thousands
  // of them.
  malloc_trim(0);
  for (int i = 0; i < 2000; ++i) {
    void* volatile chunk = malloc(2048);  // volatile: the pair must not be optimised away
    free(chunk);
  }
#endif
  return ix;
}

namespace {

// The order of steps matters: nodes claim the lowest ids, then edges, candidates and inheritance
// are loaded for the overlay, and the binding tables come after that.
void build_tables(CodeIndex& ix_ref, PyObject* data, PyObject* source_root) {
  CodeIndex* ix = &ix_ref;
  Ref files(enriched_get(*ix, "files"));
  ix->nodes_obj = Ref(enriched_get(*ix, "symbols"));
  load_nodes(*ix);
  ix->edges_obj = own(basefacts::load_call_edges(data));
  ix->third_party = Ref(enriched_get(*ix, "third_party"));
  ix->other_files = Ref(enriched_get(*ix, "other_files"));

  Ref path_cls = own(PyObject_GetAttrString(own(PyImport_ImportModule("pathlib")).get(), "Path"));
  // An explicit source root wins. Without one, the map's own root is used if it is a non-empty
  // text, and otherwise the index has None.
  if (source_root && source_root != Py_None) {
    ix->source_root = own(PyObject_CallOneArg(path_cls.get(), source_root));
  } else {
    Ref root(enriched_get(*ix, "root"));
    if (PyUnicode_Check(root.get()) && PyUnicode_GET_LENGTH(root.get()) > 0)
      ix->source_root = own(PyObject_CallOneArg(path_cls.get(), root.get()));
    else
      ix->source_root = Ref::borrow(Py_None);
  }
  ix->markup = Ref::borrow(Py_None);
  ix->markup_cache = new_dict();

  load_files(*ix, files.get());
  load_edges(*ix);
  load_candidates(*ix);
  load_inheritance_and_refs(*ix);
  run_overlay(*ix);
  // After the overlay, makes the enriched map refer to the same candidate list as the index.
  if (PyDict_SetItemString(ix->enriched.get(), "candidate_edges", ix->candidate_edges_obj.get()) < 0)
    throw PythonError();

  ix->defs_obj = Ref(enriched_get(*ix, "defs"));
  ix->flow_obj = Ref(enriched_get(*ix, "flow"));
  load_external_calls(*ix, data);
  ix->unindexed = list_or_new(Ref(enriched_get(*ix, "unindexed")).get());
  ix->skipped_dirs = list_or_new(Ref(enriched_get(*ix, "skipped_dirs")).get());
  load_defs(*ix);
  seal_binding_names(*ix);
  load_file_tables(*ix);
  load_module_paths(*ix);
  ix->mention = build_mention_index(*ix, files.get());
  ix->observed_ids = own(PySet_New(nullptr));
}

}  // namespace

}  // namespace sorvo::colloquy::index
