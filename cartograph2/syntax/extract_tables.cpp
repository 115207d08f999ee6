/*
 * Reads the syntax tables from a Python namespace into plain C++ rows, and later compiles them
 * against a grammar into per-symbol flags and field ids. load_from() runs read_tables() and
 * publishes the result as a shared Tables; Tables::lang() and Tables::rows() compile on first
 * request and cache what they made. What depends on the grammar alone goes into Lang, what also
 * depends on the language key into LangRows. Reading needs the GIL, while compiling uses only the
 * C++ rows. ensure_loaded() or load_from() must have run before current() is called.
 */
#include "cartograph2/syntax/extract_tables.h"

#include <Python.h>

#include <stdexcept>

#include "common/errors.h"
#include "common/pyconv.h"

namespace sorvo::cartograph2::syntax {

namespace {

using sorvo::py::Ref;

// Guards only the g_tables pointer; the caches inside a Tables have their own mutex. It is not
// held while Python code runs, since such code can give up the GIL to a thread that then waits for
// this lock.
std::mutex g_mu;
std::shared_ptr<const Tables> g_tables;

Ref attr(PyObject* ns, const char* name) {
  Ref r(PyObject_GetAttrString(ns, name));
  r.check();
  return r;
}

std::string str_of(PyObject* o) { return sorvo::py::str_utf8(o); }

// Any iterable of strings; a string itself is one name.
std::vector<std::string> str_list(PyObject* o) {
  std::vector<std::string> out;
  if (o == Py_None) return out;
  // Tested before iterating because a str is itself iterable: "left" would otherwise become the
  // four names l, e, f, t.
  if (PyUnicode_Check(o)) {
    out.push_back(str_of(o));
    return out;
  }
  Ref it(PyObject_GetIter(o));
  it.check();
  while (true) {
    Ref item(PyIter_Next(it.get()));
    if (!item) {
      // PyIter_Next returns null both at the end and on an error, so the error indicator decides
      // whether the list is complete.
      if (PyErr_Occurred()) throw PythonError();
      break;
    }
    out.push_back(str_of(item.get()));
  }
  return out;
}

// Order and duplicates are lost here; tables whose order is kept go through str_list directly.
NameSet name_set(PyObject* o) {
  auto v = str_list(o);
  return NameSet(v.begin(), v.end());
}

// (key, value) pairs of a mapping, in its iteration order.
std::vector<std::pair<std::string, Ref>> items(PyObject* o) {
  std::vector<std::pair<std::string, Ref>> out;
  if (o == Py_None) return out;
  // Builds a new list, so mappings other than dict work too.
  Ref list(PyMapping_Items(o));
  list.check();
  Py_ssize_t n = PyList_Size(list.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GetItem(list.get(), i);  // borrowed
    // The list is released on return, so each value has to carry a reference of its own to outlive
    // it.
    out.emplace_back(str_of(PyTuple_GetItem(pair, 0)), Ref::borrow(PyTuple_GetItem(pair, 1)));
  }
  return out;
}

// Mapping lookup of a row key; empty Ref when absent.
Ref row_get(PyObject* row, const char* key) {
  Ref k(PyUnicode_FromString(key));
  k.check();
  PyObject* v = PyObject_GetItem(row, k.get());
  if (!v) {
    // Only a KeyError counts as an absent key; any other error goes on to the caller. A key
    // present with the value None gives a Ref that is not empty, so callers that allow None test
    // for it separately.
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
      PyErr_Clear();
      return Ref();
    }
    throw PythonError();
  }
  return Ref(v);
}

// Folds None into the empty string, which fid() turns into id 0 and one() into an empty set. Use
// it only where "not given" and "empty" may mean the same.
std::string opt_str(PyObject* o) { return (o == Py_None) ? std::string() : str_of(o); }

std::vector<std::pair<std::string, std::string>> str_map(PyObject* o) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [k, v] : items(o)) out.emplace_back(k, opt_str(v.get()));
  return out;
}

// Reads one language's row of MENTION_CONFIG. Keys fetched with `need` are required and those with
// `want` are optional, but neither throws for an absent key: the value just stays empty.
MentionRow read_mention_row(PyObject* row) {
  MentionRow m;
  Py_ssize_t size = PyObject_Size(row);
  if (size < 0) throw PythonError();
  // An empty row is a valid state of its own: it reports no missing key, and Tables::rows()
  // compiles nothing for it.
  m.empty = size == 0;
  if (m.empty) return m;
  auto need = [&](const char* key) -> Ref {
    Ref v = row_get(row, key);
    // Keeps only the first missing key, so the order of the calls below decides which one is
    // reported. If "fn" and "klass" are both absent, `missing` is "fn".
    if (!v && m.missing.empty()) m.missing = key;
    return v;
  };
  auto want = [&](const char* key) { return row_get(row, key); };
  auto set_of = [&](Ref v) { return v ? name_set(v.get()) : NameSet(); };
  auto str = [&](Ref v) { return v ? opt_str(v.get()) : std::string(); };
  // Unlike `str`, this keeps an absent or None value apart from an empty string. Tables::rows()
  // needs that for klass_body_field, where only the former falls back to "body".
  auto opt = [&](Ref v) -> Opt<std::string> {
    if (!v || v.get() == Py_None) return std::nullopt;
    return str_of(v.get());
  };
  m.imports = set_of(need("imports"));
  m.skip_subtree = set_of(want("skip_subtree"));
  m.fn = set_of(need("fn"));
  m.fn_type_nodes = set_of(want("fn_type_nodes"));
  m.klass = set_of(need("klass"));
  m.klass_body_field = opt(want("klass_body_field"));
  m.member = str(need("member"));
  m.member_object_field = opt(want("member_object_field"));
  if (Ref v = want("member_strip_re"); v && v.get() != Py_None) {
    // A compiled pattern is accepted too; only its text is used.
    Ref text = PyUnicode_Check(v.get()) ? v : attr(v.get(), "pattern");
    m.member_strip_re = str_of(text.get());
  }
  m.call = str(need("call"));
  m.call_callee_field = str(need("call_callee_field"));
  m.receiver_skip = set_of(need("receiver_skip"));
  m.read_leaf = set_of(need("read_leaf"));
  m.param_containers = set_of(need("param_containers"));
  if (Ref v = want("param_fields")) m.param_fields = str_list(v.get());
  if (Ref v = want("bind_stmt")) m.bind_stmt = str_map(v.get());
  m.bind_leaf_extra = set_of(want("bind_leaf_extra"));
  if (Ref v = want("catch")) m.catch_fields = str_map(v.get());
  m.assign = set_of(need("assign"));
  m.assign_target_field = str(need("assign_target_field"));
  m.declarator = str(need("declarator"));
  // The target field is required only when the row names a declarator; without one, its absence is
  // not recorded as missing.
  if (!m.declarator.empty()) m.declarator_target_field = str(need("declarator_target_field"));
  m.for_types = set_of(need("for"));
  m.for_target_field = str(need("for_target_field"));
  m.shorthand_read = str(need("shorthand_read"));
  m.store_patterns = set_of(need("store_patterns"));
  m.store_reset = set_of(need("store_reset"));
  // Compiled while loading, so later matching needs neither Python nor a new compile, and copies
  // of the row share one regex.
  if (m.member_strip_re) m.strip = std::make_shared<const re::Regex>(*m.member_strip_re);
  return m;
}

RawTables read_tables(PyObject* ns) {
  RawTables t;
  for (auto& [k, v] : items(attr(ns, "CALL_NODE_TYPES").get()))
    if (v.get() != Py_None) t.call_node_types[k] = str_of(v.get());
  for (auto& [k, v] : items(attr(ns, "CONSTRUCTOR_CALL_NODE_TYPES").get()))
    t.constructor_call_node_types[k] = name_set(v.get());
  t.argument_container = name_set(attr(ns, "ARGUMENT_CONTAINER_TYPES").get());
  t.call_body_container = name_set(attr(ns, "CALL_BODY_CONTAINER_TYPES").get());
  t.callee_opaque = name_set(attr(ns, "CALLEE_OPAQUE_TYPES").get());
  t.comment = name_set(attr(ns, "COMMENT_NODE_TYPES").get());
  t.flow_full = name_set(attr(ns, "FLOW_FULL_NODE_TYPES").get());
  t.flow_header = name_set(attr(ns, "FLOW_HEADER_NODE_TYPES").get());
  t.assignment = name_set(attr(ns, "ASSIGNMENT_NODE_TYPES").get());
  t.augmented = name_set(attr(ns, "AUGMENTED_ASSIGN_NODE_TYPES").get());
  t.functionish = name_set(attr(ns, "_FUNCTIONISH_RHS").get());
  // These two stay lists, not sets, so that the fields keep the order the table gives them.
  t.assign_target_fields = str_list(attr(ns, "_ASSIGN_TARGET_FIELDS").get());
  t.assign_value_fields = str_list(attr(ns, "_ASSIGN_VALUE_FIELDS").get());
  t.unpack_target = name_set(attr(ns, "_UNPACK_TARGET_TYPES").get());
  t.unpack_leaf = name_set(attr(ns, "_UNPACK_LEAF_TYPES").get());
  t.rhs_unwrap = name_set(attr(ns, "_RHS_UNWRAP_TYPES").get());
  t.rhs_first_child = name_set(attr(ns, "_RHS_FIRST_CHILD_TYPES").get());
  // None is stored as an empty field name; Tables::lang() filters those entries out when it
  // compiles.
  for (auto& [k, v] : items(attr(ns, "_UNPACK_VALUE_FIELD").get())) t.unpack_value_field[k] = opt_str(v.get());
  for (auto& [k, v] : items(attr(ns, "_RHS_KIND").get())) t.rhs_kind[k] = str_of(v.get());
  for (auto& [k, v] : items(attr(ns, "SELF_MEMBER_CONFIG").get())) {
    SelfMemberRow r;
    if (Ref x = row_get(v.get(), "member")) r.member = str_of(x.get());
    if (Ref x = row_get(v.get(), "object_field")) r.object_field = str_of(x.get());
    if (Ref x = row_get(v.get(), "self_names")) r.self_names = name_set(x.get());
    if (Ref x = row_get(v.get(), "field_field")) r.field_field = str_of(x.get());
    t.self_member[k] = std::move(r);
  }
  for (auto& [k, v] : items(attr(ns, "RECEIVER_METHOD_NODES").get())) {
    auto pair = str_list(v.get());
    // Takes the first two names as method type and receiver field. A shorter row, or None, which
    // reads as an empty list, adds no entry.
    if (pair.size() >= 2) t.receiver_method[k] = {pair[0], pair[1]};
  }
  for (auto& [k, v] : items(attr(ns, "MENTION_CONFIG").get())) t.mention[k] = read_mention_row(v.get());
  t.namespace_decl = name_set(attr(ns, "_NAMESPACE_DECL_TYPES").get());
  t.require_langs = name_set(attr(ns, "_REQUIRE_LANGS").get());
  for (auto& [k, v] : items(attr(ns, "_CALL_IMPORT_CONFIG").get())) {
    CallImportRow r;
    if (Ref x = row_get(v.get(), "call")) r.call = str_of(x.get());
    if (Ref x = row_get(v.get(), "callee_field")) r.callee_field = str_of(x.get());
    if (Ref x = row_get(v.get(), "names")) r.names = name_set(x.get());
    t.call_import[k] = std::move(r);
  }
  for (auto& [k, v] : items(attr(ns, "_STATEMENT_IMPORT_NODES").get()))
    if (v.get() != Py_None) t.statement_import[k] = str_of(v.get());
  return t;
}

// Returns 0 both for an empty name and for a field the grammar lacks, since tree-sitter uses 0 for
// "no such field". Code that must tell the two apart needs a flag beside the id.
TSFieldId fid(const TSLanguage* l, std::string_view name) {
  if (name.empty()) return 0;
  return ts_language_field_id_for_name(l, name.data(), static_cast<uint32_t>(name.size()));
}

std::vector<TSFieldId> fids(const TSLanguage* l, const std::vector<std::string>& names) {
  std::vector<TSFieldId> out;
  // A field the grammar lacks still takes its place as 0, so the result lines up index by index
  // with `names`.
  for (const auto& n : names) out.push_back(fid(l, n));
  return out;
}

SymSet one(const TSLanguage* l, const std::string& name) {
  NameSet s;
  if (!name.empty()) s.insert(name);
  return SymSet(l, s);
}

// By-symbol field ids for a node-type -> field-name map.
void by_symbol(const TSLanguage* l, const std::vector<std::pair<std::string, std::string>>& m,
               std::vector<uint8_t>& has, std::vector<TSFieldId>& field) {
  // Scans the symbols, not the names, because a grammar may give several symbols the same name and
  // all of them must be marked. `has` is needed beside `field`: a listed type whose field the
  // grammar lacks gets has = 1 and field = 0, an unlisted one gets 0 in both.
  uint32_t n = ts_language_symbol_count(l);
  has.assign(n, 0);
  field.assign(n, 0);
  for (uint32_t s = 0; s < n; ++s) {
    std::string_view name = ts_language_symbol_name(l, static_cast<TSSymbol>(s));
    for (const auto& [type, f] : m)
      if (type == name) {
        has[s] = 1;
        field[s] = fid(l, f);
        break;
      }
  }
}

}  // namespace

SymSet::SymSet(const TSLanguage* lang, const NameSet& names) {
  // With no names the set stays without storage and the language is not consulted.
  if (names.empty()) return;
  uint32_t n = ts_language_symbol_count(lang);
  bits_.assign(n, 0);
  // Looked up as views: no string is made per symbol of the grammar.
  const std::unordered_set<std::string_view> wanted(names.begin(), names.end());
  // Goes through all symbols instead of looking up one per name, because different symbols can
  // share a name and each has to match.
  for (uint32_t s = 0; s < n; ++s) {
    const char* name = ts_language_symbol_name(lang, static_cast<TSSymbol>(s));
    if (name && wanted.count(name)) bits_[s] = 1;
  }
}

void SymSet::add(const SymSet& o) {
  // Grows before the pointers below are taken, as a resize may move the buffer. Joining a set of 3
  // symbols with one of 5 gives 5, the new places starting at 0; a shorter `o` leaves the tail
  // untouched.
  if (o.bits_.size() > bits_.size()) bits_.resize(o.bits_.size(), 0);
  // Through plain pointers: a byte store may alias the vectors' own members,
  // which would have every step reload them.
  uint8_t* to = bits_.data();
  const uint8_t* from = o.bits_.data();
  for (size_t s = 0, n = o.bits_.size(); s < n; ++s) to[s] |= from[s];
}

TSFieldId Lang::field_id(std::string_view name) const { return fid(lang, name); }

const Lang& Tables::lang(const TSLanguage* l) const {
  // Held during the compile as well, so a second thread asking for the same grammar waits and then
  // finds the finished entry. The returned reference outlives the lock because the entry sits
  // behind a pointer that is not reset, but it lasts only as long as this Tables.
  std::lock_guard<std::mutex> lock(mu_);
  auto& slot = langs_[l];
  if (slot) return *slot;
  auto c = std::make_unique<Lang>();
  const RawTables& r = raw_;
  c->lang = l;
  // Filled by position: the names have to follow the member order of FixedFields. As the values
  // are all field ids, a swapped pair would still compile and read the wrong child.
  c->f = FixedFields{fid(l, "alias"),      fid(l, "arguments"), fid(l, "argument"),   fid(l, "body"),
                     fid(l, "constructor"), fid(l, "declarator"), fid(l, "field"),     fid(l, "function"),
                     fid(l, "left"),        fid(l, "method"),     fid(l, "name"),      fid(l, "object"),
                     fid(l, "operand"),     fid(l, "operator"),   fid(l, "parameters"), fid(l, "source"),
                     fid(l, "type"),        fid(l, "value")};
  c->argument_container = SymSet(l, r.argument_container);
  c->call_body_container = SymSet(l, r.call_body_container);
  c->callee_opaque = SymSet(l, r.callee_opaque);
  c->comment = SymSet(l, r.comment);
  c->flow_full = SymSet(l, r.flow_full);
  c->string_node = SymSet(l, NameSet{"string"});
  c->super_node = SymSet(l, NameSet{"super"});
  c->declaration_node = SymSet(l, NameSet{"declaration"});
  c->case_clause_node = SymSet(l, NameSet{"case_clause"});
  c->flow_header = SymSet(l, r.flow_header);
  c->assignment = SymSet(l, r.assignment);
  c->augmented = SymSet(l, r.augmented);
  c->functionish = SymSet(l, r.functionish);
  c->unpack_target = SymSet(l, r.unpack_target);
  c->unpack_leaf = SymSet(l, r.unpack_leaf);
  c->rhs_unwrap = SymSet(l, r.rhs_unwrap);
  c->rhs_first_child = SymSet(l, r.rhs_first_child);
  c->namespace_decl = SymSet(l, r.namespace_decl);
  c->assign_target_fields = fids(l, r.assign_target_fields);
  c->assign_value_fields = fids(l, r.assign_value_fields);
  std::vector<std::pair<std::string, std::string>> unpack;
  // Node types without a value field are dropped here, so their unpack_has stays 0 instead of
  // being 1 with field id 0.
  for (const auto& [k, v] : r.unpack_value_field)
    if (!v.empty()) unpack.emplace_back(k, v);
  by_symbol(l, unpack, c->unpack_has, c->unpack_field);
  uint32_t n = ts_language_symbol_count(l);
  c->rhs_kind.assign(n, nullptr);
  for (uint32_t s = 0; s < n; ++s) {
    auto it = r.rhs_kind.find(ts_language_symbol_name(l, static_cast<TSSymbol>(s)));
    // Points at the string inside raw_, so raw_ must not change after the first compile. A null
    // entry means the symbol has no kind.
    if (it != r.rhs_kind.end()) c->rhs_kind[s] = &it->second;
  }
  // Stored only when complete: if something above throws, the slot stays empty and the next call
  // compiles again.
  slot = std::move(c);
  return *slot;
}

const LangRows& Tables::rows(const TSLanguage* l, std::string_view key) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Keyed by grammar and language key together, so two keys that use one grammar each get their
  // own rows.
  auto& slot = rows_[{l, std::string(key)}];
  if (slot) return *slot;
  auto c = std::make_unique<LangRows>();
  const RawTables& r = raw_;
  const std::string k(key);
  if (auto it = r.call_node_types.find(k); it != r.call_node_types.end()) {
    c->has_call_type = true;
    c->call_type = one(l, it->second);
  }
  if (auto it = r.constructor_call_node_types.find(k); it != r.constructor_call_node_types.end()) {
    c->ctor_listed = !it->second.empty();
    c->ctor_types = SymSet(l, it->second);
  }
  if (auto it = r.self_member.find(k); it != r.self_member.end()) {
    const SelfMemberRow& row = it->second;
    // Keeps a pointer to the raw row beside the compiled ids. Both ids start at 0 and stay so when
    // the row does not name the field.
    CompiledSelfMember m{&row, row.member ? one(l, *row.member) : SymSet(), 0, 0};
    if (row.object_field) m.object_field = fid(l, *row.object_field);
    if (row.field_field) m.field_field = fid(l, *row.field_field);
    c->self_member = std::move(m);
  }
  // An empty method type counts as no receiver at all.
  if (auto it = r.receiver_method.find(k); it != r.receiver_method.end() && !it->second.first.empty()) {
    c->has_receiver = true;
    c->receiver_method = one(l, it->second.first);
    c->receiver_field = fid(l, it->second.second);
  }
  // A row with a missing required key is still compiled; a caller can find the key's name through
  // `raw`.
  if (auto it = r.mention.find(k); it != r.mention.end() && !it->second.empty) {
    const MentionRow& m = it->second;
    CompiledMention cm;
    cm.raw = &m;
    cm.imports = SymSet(l, m.imports);
    cm.skip_subtree = SymSet(l, m.skip_subtree);
    cm.fn = SymSet(l, m.fn);
    cm.fn_type_nodes = SymSet(l, m.fn_type_nodes);
    cm.klass = SymSet(l, m.klass);
    cm.receiver_skip = SymSet(l, m.receiver_skip);
    cm.read_leaf = SymSet(l, m.read_leaf);
    cm.param_containers = SymSet(l, m.param_containers);
    cm.assign = SymSet(l, m.assign);
    cm.for_types = SymSet(l, m.for_types);
    cm.store_patterns = SymSet(l, m.store_patterns);
    cm.store_reset = SymSet(l, m.store_reset);
    cm.member = one(l, m.member);
    cm.call = one(l, m.call);
    cm.has_shorthand = !m.shorthand_read.empty();
    cm.shorthand_read = one(l, m.shorthand_read);
    cm.has_declarator = !m.declarator.empty();
    cm.declarator = one(l, m.declarator);
    NameSet leaves = m.read_leaf;
    leaves.insert("field_identifier");
    leaves.insert(m.bind_leaf_extra.begin(), m.bind_leaf_extra.end());
    // Erased last, so that type_identifier is out even if read_leaf or bind_leaf_extra lists it.
    // From read_leaf {identifier, type_identifier} and no extras the result is {identifier,
    // field_identifier}.
    leaves.erase("type_identifier");
    cm.bind_leaf = SymSet(l, leaves);
    // The default applies only when the row gives no value; an empty string is taken as given and
    // yields id 0.
    cm.klass_body = fid(l, m.klass_body_field ? *m.klass_body_field : std::string("body"));
    // Tells "the row names no object field" from "it names one this grammar lacks", since
    // member_object may be 0 in both cases. has_for_target below does the same for for_target.
    cm.has_member_object = m.member_object_field.has_value();
    if (m.member_object_field) cm.member_object = fid(l, *m.member_object_field);
    cm.call_callee = fid(l, m.call_callee_field);
    cm.assign_target = fid(l, m.assign_target_field);
    cm.declarator_target = fid(l, m.declarator_target_field);
    cm.has_for_target = !m.for_target_field.empty();
    cm.for_target = fid(l, m.for_target_field);
    cm.param_fields = fids(l, m.param_fields);
    by_symbol(l, m.bind_stmt, cm.bind_stmt_has, cm.bind_stmt_field);
    by_symbol(l, m.catch_fields, cm.catch_has, cm.catch_field);
    c->mention = std::move(cm);
  }
  c->require = r.require_langs.count(k) > 0;
  if (auto it = r.call_import.find(k); it != r.call_import.end()) {
    const CallImportRow& row = it->second;
    CompiledCallImport ci{&row, row.call ? one(l, *row.call) : SymSet(), 0};
    if (row.callee_field) ci.callee = fid(l, *row.callee_field);
    c->call_import = std::move(ci);
  }
  if (auto it = r.statement_import.find(k); it != r.statement_import.end()) {
    c->has_statement_import = true;
    c->statement_import = one(l, it->second);
  }
  slot = std::move(c);
  return *slot;
}

void load_from(PyObject* ns) {
  // All the Python work is done before the lock is taken, and a failed read leaves the current
  // tables in place. Unlike ensure_loaded(), this replaces tables that are already there; readers
  // holding the old pointer keep using the old set.
  auto t = std::make_shared<const Tables>(read_tables(ns));
  std::lock_guard<std::mutex> lock(g_mu);
  g_tables = std::move(t);
}

void ensure_loaded() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The lock ends with this block, before the import. Two threads may therefore both get past
    // the test and read the tables, in which case the later result replaces the earlier one.
    if (g_tables) return;
  }
  Ref mod(PyImport_ImportModule("dialects"));
  mod.check();
  load_from(mod.get());
}

// Hands out a shared owner, not a reference. Callers should hold it for as long as they use
// anything from lang() or rows(), because those results live inside the Tables and point into its
// raw rows.
std::shared_ptr<const Tables> current() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_tables) throw std::logic_error("syntax tables were never read (ensure_loaded)");
  return g_tables;
}

}  // namespace sorvo::cartograph2::syntax
