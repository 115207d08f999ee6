// cartograph2: the global resolution passes on the host's plain records. Each
// runs the pipeline's own pass; a pass that consumes or marks the records
// changes the caller's dicts in place, and one that fills tables the caller
// hands in fills those very tables.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "cartograph2/files/file_tables.h"
#include "cartograph2/resolution/call_edges.h"
#include "cartograph2/resolution/callee_resolution.h"
#include "cartograph2/resolution/cpp_out_of_line.h"
#include "cartograph2/resolution/external_calls.h"
#include "cartograph2/resolution/import_tables.h"
#include "cartograph2/resolution/inheritance_edges.h"
#include "cartograph2/resolution/merge_ancestry_links.h"
#include "cartograph2/resolution/class_chain.h"
#include "cartograph2/resolution/other_files.h"
#include "cartograph2/resolution/py_tables.h"
#include "cartograph2/resolution/references.h"
#include "cartograph2/resolution/third_party.h"

namespace nb = nanobind;
namespace res = sorvo::cartograph2::resolution;
namespace pt = sorvo::cartograph2::pytables;
using sorvo::Array;
using sorvo::Object;
using sorvo::Value;

namespace {

// Converts nothing itself: f runs inside without_gil, so it may touch native values but no Python
// object. Callers therefore turn their arguments into native tables first and build the Python
// result after this returns. The plain auto return type makes the result a value, not a reference
// into f's locals.
template <class F>
auto native(F&& f) {
  return sorvo::py::without_gil([&] { return pt::shaped(f); });
}

nb::object py(Value v) { return sorvo::nbs::to_py(v); }

// Builds a dict keyed by (first, second) tuples. The fragment comes in as an rvalue and is walked
// by non-const reference so that the sites can be moved out instead of copied; the fragment must
// not be read afterwards.
nb::object py_edge_fragment(res::EdgeFragment&& frag) {
  nb::dict d;
  for (auto& [key, sites] : frag) d[nb::make_tuple(key.first, key.second)] = py(std::move(sites));
  return d;
}

// Flattens the three-part key into a (scope, symbol, kind) tuple. The line numbers keep the order
// and any repeats they have in the native list.
nb::object py_reference_fragment(const res::ReferenceFragment& frag) {
  nb::dict d;
  for (const auto& [key, lines] : frag) {
    nb::list l;
    for (int64_t line : lines) l.append(line);
    d[nb::make_tuple(key.scope, key.symbol, key.kind)] = l;
  }
  return d;
}

// Gives (defs, flow) in that order. Both halves are moved out of t, so the caller has to pass a
// table it no longer needs.
nb::tuple py_scope_tables(res::ScopeTables&& t) {
  return nb::make_tuple(py(res::to_value(std::move(t.defs))), py(res::to_value(std::move(t.flow))));
}

// module_def_names as the host holds it: file path -> set of names.
res::ModuleDefNames module_def_names_of(nb::handle h) {
  res::ModuleDefNames out;
  for (auto [path, names] : pt::dict_arg(h, "module_def_names")) {
    std::string p = pt::text_arg(path, "module_def_names");
    // The host holds bare names, while set_file takes an Object, so each name becomes a key with a
    // null Value. The keys carry the information here.
    Object defs;
    for (const std::string& n : pt::texts_arg(names, "module_def_names")) defs.set(n, Value());
    // The language is looked up by bare file name. For "src/a/util.py" the last slash is at 5, so
    // substr(6) gives "util.py"; a path without a slash is used whole, since npos + 1 would not be
    // a meaningful offset to rely on.
    size_t slash = p.rfind('/');
    out.set_file(p, sorvo::cartograph2::language_for_filename(slash == std::string::npos ? p : p.substr(slash + 1)),
                 &defs);
  }
  return out;
}

// Rebuilds the native owner tables from the two host values that _scope_owner_tables returns, so a
// caller can compute them once and pass them to _scope_tables_for_file for one record at a time.
res::ScopeOwnerTables owner_tables_of(nb::handle real_ids, nb::handle owner_by_name) {
  res::ScopeOwnerTables t;
  for (const std::string& id : pt::texts_arg(real_ids, "real_ids")) t.real_ids.insert(id);
  for (auto [name, ids] : pt::dict_arg(owner_by_name, "owner_by_name")) {
    std::string n = pt::text_arg(name, "owner_by_name");
    // The entry is created before the ids are read, so a name mapped to an empty list still exists
    // in the native table.
    auto& list = t.owner_by_name.get_or_create(n);
    for (const std::string& id : pt::texts_arg(ids, "owner_by_name")) {
      // The host form stores ids alone, so the family that add_owner needs is worked out again
      // from the id.
      t.add_owner(n, id, res::family_of_id(id));
      list.push_back(id);
    }
  }
  return t;
}

// The per-file resolver of _make_ancestry_resolver: it keeps the caller's
// three tables and reads them afresh at every call.
struct BaseResolver {
  // These are owning references, so the tables stay alive as long as the resolver does, even if
  // the caller drops its own names for them. They are converted anew in operator(), which lets
  // later changes to the dicts show up in the next call at the cost of a full conversion.
  nb::object top_level_classes, name_bindings, module_defs;
  nb::object operator()(nb::handle name, nb::handle file_path) const {
    std::string n = pt::text_arg(name, "name");
    std::string f = pt::text_arg(file_path, "file_path");
    res::NameTable classes = pt::names_of(top_level_classes, "top_level_classes");
    res::NameBindings bindings = pt::bindings_of(name_bindings, "name_bindings");
    // defs_store owns the converted tables and defs holds pointers into it, so both must outlive
    // the resolver built below.
    Array defs_store;
    res::ModuleDefs defs;
    nb::dict md = pt::dict_arg(module_defs, "module_defs");
    // Room for every entry is reserved before the loop because the loop takes addresses of
    // elements. If push_back had to grow the array, the pointers already placed in defs would
    // dangle.
    defs_store.reserve(nb::len(md));
    for (auto [path, table] : md) {
      defs_store.push_back(sorvo::nbs::from_py(table));
      // The check comes before as_object so that a value that is not a dict raises a TypeError
      // naming the argument.
      if (!defs_store.back().is_object()) throw sorvo::TypeError("module_defs must map paths to dicts");
      defs.emplace(pt::text_arg(path, "module_defs"), &defs_store.back().as_object());
    }
    // The language table gets a single entry, for the file that asks. The name after the last
    // slash decides the language, as in module_def_names_of.
    res::FileLanguages languages;
    size_t slash = f.rfind('/');
    languages.emplace(f, sorvo::cartograph2::language_for_filename(slash == std::string::npos ? f : f.substr(slash + 1)));
    res::AncestryResolver resolve(classes, bindings, defs, languages);
    // This goes through shaped alone, without native, so the GIL is not given up for one lookup. A
    // miss comes back as None.
    auto hit = pt::shaped([&] { return resolve(n, f, {}); });
    return hit ? nb::object(nb::str(hit->c_str())) : nb::none();
  }
};

// Two kinds of binding live here. Some build fresh tables from the records and return them; others
// take tables the caller already has, run the pass on native copies and merge the outcome back
// with sync_table.
void bind_symbol_tables(nb::module_& m) {
  // The result is a five-part tuple in the order that py_symbol_tables sets: nodes, top-level
  // names, members, top-level classes, static ids.
  m.def(
      "build_symbol_indexes",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        return pt::py_symbol_tables(native([&] { return res::build_symbol_indexes(rs); }));
      },
      nb::arg("results"));
  // Indexes one record into tables that may already hold other files. The five tables are loaded
  // first, so the pass sees earlier entries, and the changes are merged back at the end. If a
  // conversion or the pass throws, no sync has run yet and the caller's tables are as they were.
  m.def(
      "_index_file_symbols",
      [](nb::handle record, nb::handle nodes, nb::handle top_level_by_name, nb::handle members,
         nb::handle top_level_classes_by_name, nb::handle static_ids) {
        Value r = pt::record_arg(record, "record");
        res::SymbolTables t;
        t.nodes = pt::nodes_of(nodes, "nodes");
        t.top_level_by_name = pt::names_of(top_level_by_name, "top_level_by_name");
        t.members_by_parent_and_name = pt::members_of(members, "members_by_parent_and_name");
        t.top_level_classes_by_name = pt::names_of(top_level_classes_by_name, "top_level_classes_by_name");
        // A real set is required, although id_set_of would accept other iterables. sync_table
        // picks its branch by the same set check and would treat anything else as a dict; a
        // frozenset is refused too, as it cannot be updated.
        if (!PySet_Check(static_ids.ptr())) throw sorvo::TypeError("static_ids must be a set, not " + pt::kind_of(static_ids));
        t.static_ids = pt::id_set_of(static_ids, "static_ids");
        pt::shaped([&] { res::_index_file_symbols(r, t); });
        pt::sync_table(nodes, pt::py_nodes(t.nodes));
        pt::sync_table(top_level_by_name, pt::py_names(t.top_level_by_name));
        pt::sync_table(members, pt::py_members(t.members_by_parent_and_name));
        pt::sync_table(top_level_classes_by_name, pt::py_names(t.top_level_classes_by_name));
        pt::sync_table(static_ids, pt::py_set(t.static_ids));
      },
      nb::arg("record"), nb::arg("nodes"), nb::arg("top_level_by_name"), nb::arg("members_by_parent_and_name"),
      nb::arg("top_level_classes_by_name"), nb::arg("static_ids"));
  // A pure lookup: nothing is written back to the arguments, and None means that no owner was
  // found.
  m.def(
      "_resolve_cpp_owner",
      [](nb::handle name, nb::handle file_path, nb::handle include_files, nb::handle top_level_classes) {
        std::string n = pt::text_arg(name, "name");
        std::string f = pt::text_arg(file_path, "file_path");
        res::PathSet includes;
        // The loop variable is a non-const reference into the temporary vector, which lives until
        // the loop ends, so the strings can be moved into the set.
        for (std::string& p : pt::texts_arg(include_files, "include_files")) includes.insert(std::move(p));
        res::NameTable classes = pt::names_of(top_level_classes, "top_level_classes");
        auto hit = res::_resolve_cpp_owner(n, f, includes, classes);
        return hit ? nb::object(nb::str(hit->c_str())) : nb::none();
      },
      nb::arg("name"), nb::arg("file_path"), nb::arg("include_files"), nb::arg("top_level_classes"));
  // The pass receives native copies of all four arguments. nodes and members are merged back into
  // the caller's dicts, while the records and the class table are not.
  m.def(
      "_associate_cpp_out_of_line",
      [](nb::handle results, nb::handle nodes, nb::handle members, nb::handle top_level_classes) {
        Array rs = pt::records_arg(results, "results");
        res::NodesTable n = pt::nodes_of(nodes, "nodes");
        res::MembersTable mem = pt::members_of(members, "members_by_parent_and_name");
        res::NameTable classes = pt::names_of(top_level_classes, "top_level_classes");
        native([&] { res::_associate_cpp_out_of_line(rs, n, mem, classes); });
        pt::sync_table(nodes, pt::py_nodes(n));
        pt::sync_table(members, pt::py_members(mem));
      },
      nb::arg("results"), nb::arg("nodes"), nb::arg("members_by_parent_and_name"), nb::arg("top_level_classes"));
  m.def(
      "build_module_aliases",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        return pt::py_aliases(native([&] { return res::build_module_aliases(rs); }));
      },
      nb::arg("results"));
  // The result maps a file path to its local names, and each local name to a (path, name) tuple.
  // bindings_of reads the same form back when it is passed as name_bindings.
  m.def(
      "build_name_bindings",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        return pt::py_bindings(native([&] { return res::build_name_bindings(rs); }));
      },
      nb::arg("results"));
  // Returns the dict that _resolve_calls_for_file and _resolve_references_for_file take as T.
  // Building it once lets the per-file passes share it, though each of those calls converts it to
  // native form again.
  m.def(
      "_call_tables",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        return pt::py_call_tables(native([&] { return res::_call_tables(rs); }));
      },
      nb::arg("results"));
}

void bind_ancestry(nb::module_& m) {
  // Unlike _index_file_symbols, this starts from empty native tables and adds the outcome to the
  // caller's afterwards. The pass therefore sees nothing that earlier calls collected.
  m.def(
      "_collect_raw_extends",
      [](nb::handle f, nb::handle class_ids, nb::handle raw) {
        Value r = pt::record_arg(f, "f");
        // PySet_Add below needs a real set, so the type is checked before any work is done.
        if (!PySet_Check(class_ids.ptr())) throw sorvo::TypeError("class_ids must be a set, not " + pt::kind_of(class_ids));
        nb::dict table = pt::dict_arg(raw, "raw");
        res::ClassIds ids;
        res::RawExtendsTable entries;
        pt::shaped([&] { res::_collect_raw_extends(r, ids, entries); });
        for (const auto& id : ids) PySet_Add(class_ids.ptr(), nb::str(id.c_str()).ptr());
        for (const auto& [id, e] : entries) {
          nb::list bases;
          for (const auto& b : e.bases) bases.append(nb::str(b.c_str()));
          // The value is a (path, bases) tuple. An id already present in raw is overwritten, not
          // extended.
          table[nb::str(id.c_str())] = nb::make_tuple(e.path, bases);
        }
      },
      nb::arg("f"), nb::arg("class_ids"), nb::arg("raw"));
  m.def(
      "_make_ancestry_resolver",
      [](nb::handle top_level_classes, nb::handle name_bindings, nb::handle module_defs) {
        // The three results are dropped: the calls are there for their type checks, so that a
        // wrong argument fails when the resolver is made and not at its first use.
        pt::dict_arg(top_level_classes, "top_level_classes");
        pt::dict_arg(name_bindings, "name_bindings");
        pt::dict_arg(module_defs, "module_defs");
        // Borrowing adds a reference to each table without copying it, and the lambda below
        // captures r by value. The returned resolve_base function thus keeps the caller's own
        // dicts alive.
        BaseResolver r{nb::borrow(top_level_classes), nb::borrow(name_bindings), nb::borrow(module_defs)};
        return nb::cpp_function([r](nb::handle name, nb::handle file_path) { return r(name, file_path); },
                                nb::name("resolve_base"), nb::arg("name"), nb::arg("file_path"));
      },
      nb::arg("top_level_classes"), nb::arg("name_bindings"), nb::arg("module_defs"));
  // Returns (class_ids, class_bases, merged_links). The first two have the form that
  // _merge_ancestry_links expects for its arguments of the same names.
  m.def(
      "build_class_ancestry",
      [](nb::handle results, nb::handle top_level_classes, nb::handle name_bindings) {
        Array rs = pt::records_arg(results, "results");
        res::NameTable classes = pt::names_of(top_level_classes, "top_level_classes");
        res::NameBindings bindings = pt::bindings_of(name_bindings, "name_bindings");
        res::ClassAncestry a = native([&] { return res::build_class_ancestry(rs, classes, bindings); });
        return nb::make_tuple(pt::py_set(a.class_ids), pt::py_bases(a.class_bases), pt::py_links(a.merged_links));
      },
      nb::arg("results"), nb::arg("top_level_classes"), nb::arg("name_bindings"));
  // Has two outputs: the merged links are returned, and the changed bases go into the caller's
  // class_bases dict. class_ids and top_level_classes are inputs and are not synced.
  m.def(
      "_merge_ancestry_links",
      [](nb::handle results, nb::handle class_ids, nb::handle class_bases, nb::handle top_level_classes) {
        Array rs = pt::records_arg(results, "results");
        res::ClassIds ids = pt::id_set_of(class_ids, "class_ids");
        res::ClassBases bases = pt::bases_of(class_bases, "class_bases");
        res::NameTable classes = pt::names_of(top_level_classes, "top_level_classes");
        res::MergedLinks links = native([&] { return res::_merge_ancestry_links(rs, ids, bases, classes); });
        pt::sync_table(class_bases, pt::py_bases(bases));
        return pt::py_links(links);
      },
      nb::arg("results"), nb::arg("class_ids"), nb::arg("class_bases"), nb::arg("top_level_classes"));
  // The caller's seen set is both input and output. Ids already in it are loaded into visited
  // before the walk, and what the walk adds is copied back, so several walks can share one set.
  m.def(
      "_resolve_on_class_chain",
      [](nb::handle cls_id, nb::handle method, nb::handle class_bases, nb::handle members, nb::handle seen) {
        std::string cls = pt::text_arg(cls_id, "cls_id");
        std::string name = pt::text_arg(method, "method");
        res::ClassBases bases = pt::bases_of(class_bases, "class_bases");
        res::MembersTable mem = pt::members_of(members, "members");
        if (!PySet_Check(seen.ptr())) throw sorvo::TypeError("seen must be a set, not " + pt::kind_of(seen));
        // before owns the strings that visited is built from, and visited is read below as
        // string_views. It has to stay in scope until the write-back loop is done.
        std::vector<std::string> before = pt::texts_arg(seen, "seen");
        res::SeenSet visited(before.begin(), before.end());
        const std::string* hit = res::_resolve_on_class_chain(cls, name, bases, mem, visited);
        // This runs whether or not a member was found. Ids that were in seen from the start are
        // added again, which a set ignores.
        for (std::string_view s : visited) PySet_Add(seen.ptr(), nb::str(s.data(), s.size()).ptr());
        // hit is a bare pointer, so it is turned into a Python string, or None, while the local
        // tables are still alive.
        return pt::opt_id(hit);
      },
      nb::arg("cls_id"), nb::arg("method"), nb::arg("class_bases"), nb::arg("members"), nb::arg("seen"));
  // The records are read into a native copy and not written back; the edges are the sole output.
  m.def(
      "build_inheritance_edges",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        return py(Value(native([&] { return res::build_inheritance_edges(rs); })));
      },
      nb::arg("results"));
}

void bind_calls(nb::module_& m) {
  // Answers for one call site. The optional arguments turn None into a null pointer in CalleeArgs,
  // which is distinct from passing an empty table. CalleeArgs points at the locals of this lambda,
  // so each converted table is a named local that lives until the pass has returned.
  m.def(
      "resolve_callee",
      [](nb::handle callee, nb::handle file_path, nb::handle caller_id, nb::handle nodes, nb::handle top_level_by_name,
         nb::handle members, nb::handle module_aliases, nb::handle top_level_classes, nb::handle name_bindings,
         nb::handle class_ids, nb::handle class_bases, nb::handle line, nb::handle instance_of, nb::handle language,
         nb::handle ambiguous_out, nb::handle static_ids, nb::handle caller_locals) {
        std::string c = pt::text_arg(callee, "callee"), f = pt::text_arg(file_path, "file_path"),
                    id = pt::text_arg(caller_id, "caller_id"), lang = pt::text_arg(language, "language");
        res::NodesTable n = pt::nodes_of(nodes, "nodes");
        res::NameTable tl = pt::names_of(top_level_by_name, "top_level_by_name");
        res::MembersTable mem = pt::members_of(members, "members_by_parent_and_name");
        std::optional<res::FileAliases> aliases;
        if (!module_aliases.is_none()) aliases = pt::file_aliases_of(module_aliases, "module_aliases");
        std::optional<res::NameTable> classes;
        if (!top_level_classes.is_none()) classes = pt::names_of(top_level_classes, "top_level_classes");
        std::optional<res::FileBindings> bindings;
        if (!name_bindings.is_none()) bindings = pt::file_bindings_of(name_bindings, "name_bindings");
        std::optional<res::ClassIds> cids;
        if (!class_ids.is_none()) cids = pt::id_set_of(class_ids, "class_ids");
        std::optional<res::ClassBases> bases;
        if (!class_bases.is_none()) bases = pt::bases_of(class_bases, "class_bases");
        std::optional<res::InstanceTypeTable> inst;
        if (!instance_of.is_none()) inst = pt::instance_of_of(instance_of, "instance_of");
        std::optional<res::StaticIds> statics;
        if (!static_ids.is_none()) statics = pt::id_set_of(static_ids, "static_ids");
        // local_names owns the text behind the views in locals, so it is declared outside the if
        // block and before the set. Moving it into the block would leave the views dangling during
        // the pass.
        std::vector<std::string> local_names;
        std::optional<res::NameViewSet> locals;
        if (!caller_locals.is_none()) {
          local_names = pt::texts_arg(caller_locals, "caller_locals");
          locals.emplace(local_names.begin(), local_names.end());
        }
        // The type is checked before the pass runs, so the appends at the end have a real list to
        // work on and a bad argument costs no resolution work.
        if (!ambiguous_out.is_none() && !PyList_Check(ambiguous_out.ptr()))
          throw sorvo::TypeError("ambiguous_out must be a list or None, not " + pt::kind_of(ambiguous_out));
        // Candidates are gathered in a native vector because the pass runs inside without_gil,
        // where the Python list must not be touched.
        std::vector<std::string> cands;
        res::CalleeArgs a;
        a.callee = c;
        a.file_path = f;
        a.caller_id = id;
        a.nodes = &n;
        a.top_level_by_name = &tl;
        a.members_by_parent_and_name = &mem;
        a.module_aliases = aliases ? &*aliases : nullptr;
        a.top_level_classes = classes ? &*classes : nullptr;
        a.name_bindings = bindings ? &*bindings : nullptr;
        a.class_ids = cids ? &*cids : nullptr;
        a.class_bases = bases ? &*bases : nullptr;
        // With None, a.line keeps whatever default CalleeArgs gives it.
        if (!line.is_none()) {
          a.line = sorvo::nbs::int_arg(line, "line");
        }
        a.instance_of = inst ? &*inst : nullptr;
        a.language = lang;
        a.ambiguous_out = ambiguous_out.is_none() ? nullptr : &cands;
        a.static_ids = statics ? &*statics : nullptr;
        a.caller_locals = locals ? &*locals : nullptr;
        auto hit = native([&] { return res::resolve_callee(a); });
        // Candidates are appended, so earlier content stays: a list holding "x" with two new
        // candidates ends up with three items. When ambiguous_out is None the pass got a null
        // pointer, cands is empty and the loop never reaches the append.
        for (const auto& cand : cands) PyList_Append(ambiguous_out.ptr(), nb::str(cand.c_str()).ptr());
        return hit ? nb::object(nb::str(hit->c_str())) : nb::none();
      },
      nb::arg("callee"), nb::arg("file_path"), nb::arg("caller_id"), nb::arg("nodes"), nb::arg("top_level_by_name"),
      nb::arg("members_by_parent_and_name"), nb::arg("module_aliases").none() = nb::none(),
      nb::arg("top_level_classes").none() = nb::none(), nb::arg("name_bindings").none() = nb::none(),
      nb::arg("class_ids").none() = nb::none(), nb::arg("class_bases").none() = nb::none(),
      nb::arg("line").none() = nb::none(), nb::arg("instance_of").none() = nb::none(), nb::arg("language") = "",
      nb::arg("ambiguous_out").none() = nb::none(), nb::arg("static_ids").none() = nb::none(),
      nb::arg("caller_locals").none() = nb::none());
  // The pass works on a native copy of the records, so its changes reach the caller's dicts
  // through write_back once the edges are complete. If the pass throws, the write-back does not
  // happen. rs is moved into that call and is spent afterwards.
  m.def(
      "resolve_call_edges",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        Array edges = native([&] { return res::resolve_call_edges(rs); });
        pt::write_back(results, Value(std::move(rs)));
        return py(std::move(edges));
      },
      nb::arg("results"));
  // The per-file form of the pass: it takes the shared tables as T and returns a dict keyed by
  // pairs. Changes to the record go back into f, while T is treated as input and is not synced.
  m.def(
      "_resolve_calls_for_file",
      [](nb::handle f, nb::handle T) {
        Value r = pt::record_arg(f, "f");
        res::ResolutionTables tables = pt::call_tables_of(T, "T");
        res::EdgeFragment frag = native([&] { return res::_resolve_calls_for_file(r, tables); });
        pt::write_back(f, std::move(r));
        return py_edge_fragment(std::move(frag));
      },
      nb::arg("f"), nb::arg("T"));
  // Works on the text alone, with no tables. None means that no type name could be read from it.
  m.def(
      "_ctor_type_name",
      [](nb::handle rhs) {
        auto t = res::_ctor_type_name(pt::text_arg(rhs, "rhs"));
        return t ? nb::object(nb::str(t->c_str())) : nb::none();
      },
      nb::arg("rhs"));
  // The returned set can be passed as ruby_paths to _instance_types_for_file, so the records need
  // to be scanned once for many per-file calls.
  m.def(
      "_ruby_paths",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        return pt::py_set(pt::shaped([&] { return res::_ruby_paths(rs); }));
      },
      nb::arg("results"));
  m.def(
      "_instance_types_for_file",
      [](nb::handle r, nb::handle top_level_classes, nb::handle ruby_paths) {
        Value rec = pt::record_arg(r, "r");
        res::NameTable classes = pt::names_of(top_level_classes, "top_level_classes");
        res::RubyPaths ruby;
        for (std::string& p : pt::texts_arg(ruby_paths, "ruby_paths")) ruby.insert(std::move(p));
        return py(res::to_value(native([&] { return res::_instance_types_for_file(rec, classes, ruby); })));
      },
      nb::arg("r"), nb::arg("top_level_classes"), nb::arg("ruby_paths"));
  // The whole-run counterpart of _instance_types_for_file. It takes no ruby_paths argument, and
  // the records are left as they were.
  m.def(
      "infer_instance_types",
      [](nb::handle results, nb::handle top_level_classes) {
        Array rs = pt::records_arg(results, "results");
        res::NameTable classes = pt::names_of(top_level_classes, "top_level_classes");
        return py(res::to_value(native([&] { return res::infer_instance_types(rs, classes); })));
      },
      nb::arg("results"), nb::arg("top_level_classes"));
  // Returns two tables as a tuple and also writes the records back, so a caller that reuses
  // results afterwards sees them as this pass left them.
  m.def(
      "build_external_calls",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        auto [table, other] = native([&] { return res::build_external_calls(rs); });
        pt::write_back(results, Value(std::move(rs)));
        return nb::make_tuple(py(std::move(table)), py(std::move(other)));
      },
      nb::arg("results"));
}

void bind_tables_passes(nb::module_& m) {
  m.def(
      "resolve_references",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        Array rows = native([&] { return res::resolve_references(rs); });
        pt::write_back(results, Value(std::move(rs)));
        return py(std::move(rows));
      },
      nb::arg("results"));
  // Needs two kinds of shared input: the T dict from _call_tables and the module_def_names map of
  // path to names. Both are converted again on each call and neither is written back; f is.
  m.def(
      "_resolve_references_for_file",
      [](nb::handle f, nb::handle T, nb::handle module_def_names) {
        Value r = pt::record_arg(f, "f");
        res::ResolutionTables tables = pt::call_tables_of(T, "T");
        res::ModuleDefNames names = module_def_names_of(module_def_names);
        res::ReferenceFragment frag = native([&] { return res::_resolve_references_for_file(r, tables, names); });
        pt::write_back(f, std::move(r));
        return py_reference_fragment(frag);
      },
      nb::arg("f"), nb::arg("T"), nb::arg("module_def_names"));
  // Gives (defs, flow), the same order that py_scope_tables uses for one file. The records are
  // written back before the tuple is built.
  m.def(
      "build_scope_tables",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        auto [defs, flow] = native([&] { return res::build_scope_tables(rs); });
        pt::write_back(results, Value(std::move(rs)));
        return nb::make_tuple(py(std::move(defs)), py(std::move(flow)));
      },
      nb::arg("results"));
  // Returns (real_ids, owner_by_name), the two values that _scope_tables_for_file takes. The
  // families are left out of this form, since owner_tables_of can derive them from the ids.
  m.def(
      "_scope_owner_tables",
      [](nb::handle results) {
        Array rs = pt::records_arg(results, "results");
        res::ScopeOwnerTables t = native([&] { return res::_scope_owner_tables(rs); });
        nb::dict owners;
        for (const auto& [name, ids] : t.owner_by_name) {
          nb::list l;
          for (const auto& id : ids) l.append(nb::str(id.c_str()));
          owners[nb::str(name.c_str())] = l;
        }
        return nb::make_tuple(pt::py_set(t.real_ids), owners);
      },
      nb::arg("results"));
  // Handles one record against the shared owner tables. The owner tables are rebuilt from the host
  // values on each call, and of the arguments just r is written back.
  m.def(
      "_scope_tables_for_file",
      [](nb::handle r, nb::handle real_ids, nb::handle owner_by_name) {
        Value rec = pt::record_arg(r, "r");
        res::ScopeOwnerTables owners = owner_tables_of(real_ids, owner_by_name);
        res::ScopeTables t = native([&] { return res::_scope_tables_for_file(rec, owners); });
        pt::write_back(r, std::move(rec));
        return py_scope_tables(std::move(t));
      },
      nb::arg("r"), nb::arg("real_ids"), nb::arg("owner_by_name"));
  // external_calls must convert to an object, as as_object is called on it inside the pass.
  // Neither argument is written back.
  m.def(
      "build_third_party",
      [](nb::handle results, nb::handle external_calls) {
        Array rs = pt::records_arg(results, "results");
        Value ext = pt::record_arg(external_calls, "external_calls");
        return py(Value(native([&] { return res::build_third_party(rs, ext.as_object()); })));
      },
      nb::arg("results"), nb::arg("external_calls"));
  // The result is returned as it is, so nanobind's own casters turn it into a Python value, with
  // no pt conversion in between.
  m.def(
      "other_files_list",
      [](nb::handle names) { return res::other_files_list(pt::texts_arg(names, "names")); }, nb::arg("names"));
}

// The groups do not depend on each other at registration, so their order here is free. A new group
// has to be called from here to be registered.
void bind_resolution(nb::module_& m) {
  bind_symbol_tables(m);
  bind_ancestry(m);
  bind_calls(m);
  bind_tables_passes(m);
}

}  // namespace

SORVO_BINDER("cartograph2", 60, bind_resolution);
