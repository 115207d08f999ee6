// CodeIndex on the colloquy module: construction, the tables as attributes and
// the lookup and navigation queries.
#include <nanobind/stl/string.h>

#include "colloquy/index/bind_index.h"

namespace nb = nanobind;
namespace ci = sorvo::colloquy::index;

namespace {

using ci::CodeIndex;
using ci::PyCodeIndex;

using ci::give_record;
using ci::index_of;

// Takes a new reference, so the index keeps its own while Python holds the result.
nb::object obj(const ci::Ref& r) { return nb::borrow(r.get()); }

// A node id given by the caller, which must be one of the index's.
ci::Id node_arg(const CodeIndex& ix, nb::handle id) {
  // Text that name_text rejects, an unknown id and an id that is not a node all end in the same
  // KeyError, which carries the caller's own object. The error must be set before the throw,
  // because nb::python_error picks up the pending Python error.
  std::string s;
  ci::Id i = ci::name_text(id.ptr(), s) ? ix.find_id(s) : ci::kNoId;
  if (!ix.is_node(i)) {
    PyErr_SetObject(PyExc_KeyError, id.ptr());
    throw nb::python_error();
  }
  return i;
}

// Looks up a binding id and returns its position, the form in which the binding functions take it.
// Fails with KeyError in the same way as node_arg.
size_t binding_arg(const CodeIndex& ix, nb::handle bid) {
  std::string s;
  auto it = ci::name_text(bid.ptr(), s) ? ix.binding_by_id.find(s) : ix.binding_by_id.end();
  if (it == ix.binding_by_id.end()) {
    PyErr_SetObject(PyExc_KeyError, bid.ptr());
    throw nb::python_error();
  }
  return it->second;
}

// Keeps the order and any duplicates of the given ids.
nb::list id_list(const CodeIndex& ix, const std::vector<ci::Id>& ids) {
  nb::list l;
  for (ci::Id i : ids) l.append(obj(ix.id_str(i)));
  return l;
}

// The new string's single reference is released from the Ref and taken over by the nanobind
// object, so the count stays balanced.
nb::str to_str(const std::string& s) { return nb::steal<nb::str>(ci::pstr(s).release()); }

// The one token serves as both the Python attribute and the key given to table_view, so a table
// must be spelled the same in both places. The macro starts without a dot so that it can open or
// continue a chain.
#define IX_TABLE(name) \
  def_prop_ro(#name, [](PyCodeIndex& s) { return obj(ci::table_view(index_of(s), #name)); })
// For members that are already Python objects. The attribute and the field are separate arguments
// because they can differ, as with nodes and nodes_obj.
#define IX_OBJECT(name, field) def_prop_ro(#name, [](PyCodeIndex& s) { return obj(index_of(s).field); })

// Registers the class first and then attaches three groups of members: read-only tables, a few
// attributes that can be replaced, and the query methods. Most arguments are bare handles marked
// none(), so None reaches the code here and is dealt with by each method.
void bind(nb::module_& m) {
  m.attr("EXTERNAL_CALLS_MAX") = ci::kExternalCallsMax;
  // The dynamic_attr flag gives instances a dictionary, so Python code can hang further attributes
  // on an index.
  nb::class_<PyCodeIndex> cls(m, "CodeIndex", nb::dynamic_attr());
  // The index is built before the placement new, so a failed build throws while no PyCodeIndex has
  // yet been constructed in the memory that nanobind supplied.
  cls.def(
      "__init__",
      [](PyCodeIndex* self, nb::handle data, nb::handle source_root) {
        auto built = ci::build_code_index(data.ptr(), source_root.ptr());
        new (self) PyCodeIndex{std::move(built)};
      },
      nb::arg("data").none(), nb::arg("source_root").none() = nb::none());

  // These attributes cannot be reassigned from Python, but that guards the attribute only: an
  // object handed out by IX_OBJECT is the index's own, not a copy, so changes made inside it are
  // seen by the index.
  cls.IX_OBJECT(enriched, enriched)
      .IX_OBJECT(raw, raw)
      .IX_TABLE(skims_full)
      .IX_OBJECT(nodes, nodes_obj)
      .IX_OBJECT(edges, edges_obj)
      .IX_OBJECT(third_party, third_party)
      .IX_OBJECT(other_files, other_files)
      .IX_OBJECT(source_root, source_root)
      .IX_TABLE(imports_by_file)
      .IX_TABLE(callers_of)
      .IX_TABLE(callees_of)
      .IX_TABLE(edge_sites)
      .IX_OBJECT(candidate_edges, candidate_edges_obj)
      .IX_TABLE(candidates_by_caller)
      .IX_TABLE(candidate_callers_of)
      .IX_TABLE(bases_of)
      .IX_TABLE(subclasses_of)
      .IX_OBJECT(references, references_obj)
      .IX_TABLE(referenced_by)
      .IX_TABLE(references_out)
      .IX_TABLE(children_of)
      .IX_TABLE(overridden_by)
      .IX_TABLE(dispatch_bases_of)
      .IX_TABLE(dispatch_hubs)
      .IX_TABLE(dispatch_callers_of)
      .IX_TABLE(dispatch_callees_of)
      .IX_OBJECT(defs, defs_obj)
      .IX_OBJECT(flow, flow_obj)
      .IX_OBJECT(external_calls, external_calls_obj)
      .IX_TABLE(unlisted_calls)
      .IX_OBJECT(unindexed, unindexed)
      .IX_OBJECT(skipped_dirs, skipped_dirs)
      .IX_TABLE(module_defs)
      .IX_TABLE(bindings)
      .IX_TABLE(binding_names)
      .IX_TABLE(file_lines)
      .IX_TABLE(file_language)
      .IX_TABLE(files_meta)
      .IX_TABLE(module_id_by_path)
      .IX_TABLE(mention_index);
  // The members that change after construction.
  cls.def_prop_rw(
         "_markup", [](PyCodeIndex& s) { return obj(index_of(s).markup); },
         [](PyCodeIndex& s, nb::handle v) { index_of(s).markup = ci::Ref::borrow(v.ptr()); }, nb::arg("value").none())
      .def_prop_rw(
          "markup_cache", [](PyCodeIndex& s) { return obj(index_of(s).markup_cache); },
          [](PyCodeIndex& s, nb::handle v) { index_of(s).markup_cache = ci::Ref::borrow(v.ptr()); },
          nb::arg("value").none())
      .def_prop_rw(
          "_observed_node_ids", [](PyCodeIndex& s) { return obj(index_of(s).observed_ids); },
          [](PyCodeIndex& s, nb::handle v) { index_of(s).observed_ids = ci::Ref::borrow(v.ptr()); },
          nb::arg("value").none());

  // The id goes through node_arg, so an unknown one raises KeyError; _brief behaves the same way,
  // unlike the name lookups, which answer with an empty result.
  cls.def("_span", [](PyCodeIndex& s, nb::handle id) { return to_str(ci::span_text(index_of(s), node_arg(index_of(s), id))); },
          nb::arg("node_id").none());
  // The index made from the given files is converted and returned; this method does not assign it
  // to the mention_index table.
  cls.def(
      "_build_mention_index",
      [](PyCodeIndex& s, nb::handle files) {
        return give_record(ci::mention_to_py(index_of(s), ci::build_mention_index(index_of(s), files.ptr())));
      },
      nb::arg("files").none());
  cls.def("_brief", [](PyCodeIndex& s, nb::handle id) { return give_record(ci::brief(index_of(s), node_arg(index_of(s), id))); },
          nb::arg("node_id").none());
  // Returns the ids of all matches in the order that resolve gives them. An argument that is no
  // usable name gives an empty list and not an error.
  cls.def(
      "_resolve",
      [](PyCodeIndex& s, nb::handle name) {
        std::string x;
        if (!ci::name_text(name.ptr(), x)) return nb::list();
        return id_list(index_of(s), ci::resolve(index_of(s), x));
      },
      nb::arg("name_or_id").none());
  // None stands both for an argument that is not usable text and for a locator that leads to no
  // node.
  cls.def(
      "_resolve_line_locator",
      [](PyCodeIndex& s, nb::handle text) -> nb::object {
        std::string x;
        if (!ci::name_text(text.ptr(), x)) return nb::none();
        ci::Id id = ci::resolve_line_locator(index_of(s), x);
        return id == ci::kNoId ? nb::none() : obj(index_of(s).id_str(id));
      },
      nb::arg("text").none());
  // Passes a null pointer for the id, since Python needs only the record; backflow passes a real
  // one to go on with the node.
  cls.def("_resolve_one", [](PyCodeIndex& s, nb::handle name) { return give_record(ci::resolve_one(index_of(s), name.ptr(), nullptr)); },
          nb::arg("name_or_id").none());
  cls.def(
      "linkify",
      [](PyCodeIndex& s, nb::handle html) {
        // The type is checked before str_utf8 reads the object as a string, so a wrong argument
        // becomes a TypeError that names the type received.
        if (!PyUnicode_Check(html.ptr()))
          throw nb::type_error(("expected string or bytes-like object, got '" +
                                std::string(Py_TYPE(html.ptr())->tp_name) + "'").c_str());
        return to_str(ci::linkify(index_of(s), sorvo::py::str_utf8(html.ptr())));
      },
      nb::arg("answer_html").none());
  cls.def("apply_observed", [](PyCodeIndex& s, nb::handle merged) { ci::apply_observed(index_of(s), merged.ptr()); },
          nb::arg("merged").none());
  cls.def("search_symbols", [](PyCodeIndex& s, nb::handle q) { return give_record(ci::search_symbols(index_of(s), q.ptr())); },
          nb::arg("query").none());
  // The single-query form takes plain text and gives an empty list for anything else, while
  // search_symbols receives the Python object as it came.
  cls.def(
      "_search_one",
      [](PyCodeIndex& s, nb::handle q) -> nb::object {
        std::string x;
        if (!ci::name_text(q.ptr(), x)) return nb::list();
        return give_record(ci::search_one(index_of(s), x));
      },
      nb::arg("q").none());
  // Both binding methods go through binding_arg, so they need an exact binding id; a looser name
  // should first pass through _resolve_binding.
  cls.def("_binding_brief", [](PyCodeIndex& s, nb::handle b) { return give_record(ci::binding_brief(index_of(s), binding_arg(index_of(s), b))); },
          nb::arg("bid").none());
  cls.def("_binding_card", [](PyCodeIndex& s, nb::handle b) { return give_record(ci::binding_card(index_of(s), binding_arg(index_of(s), b))); },
          nb::arg("bid").none());
  // Positions in the bindings table stay internal: each match is turned into its id text before it
  // reaches Python.
  cls.def(
      "_resolve_binding",
      [](PyCodeIndex& s, nb::handle name) {
        nb::list l;
        std::string x;
        if (!ci::name_text(name.ptr(), x)) return l;
        for (size_t b : ci::resolve_binding(index_of(s), x)) l.append(to_str(index_of(s).bindings[b].bid));
        return l;
      },
      nb::arg("name_or_id").none());
  // The object is handed on unchecked, so name lookup happens inside the index function and not in
  // this binding.
  cls.def("get_definition", [](PyCodeIndex& s, nb::handle n) { return give_record(ci::get_definition(index_of(s), n.ptr())); },
          nb::arg("name_or_id").none());
  cls.def("profile", [](PyCodeIndex& s, nb::handle n) { return give_record(ci::profile(index_of(s), n.ptr())); },
          nb::arg("name_or_id").none());
  cls.def("get_callers", [](PyCodeIndex& s, nb::handle n) { return give_record(ci::get_callers(index_of(s), n.ptr())); },
          nb::arg("name_or_id").none());
  cls.def(
      "call_tree",
      [](PyCodeIndex& s, nb::handle n, nb::handle direction, nb::handle include) {
        // Accepts any Python object by its truth value, not only bool. PyObject_IsTrue returns -1
        // when the object's own truth test raises, and that pending error is passed on.
        int truth = PyObject_IsTrue(include.ptr());
        if (truth < 0) throw nb::python_error();
        return give_record(ci::call_tree(index_of(s), n.ptr(), direction.ptr(), truth == 1));
      },
      nb::arg("name_or_id").none(), nb::arg("direction").none() = "forward",
      nb::arg("include_candidates").none() = false);
  // Returns a set, so a name listed twice appears once and the order is lost.
  cls.def(
      "_method_names",
      [](PyCodeIndex& s, nb::handle cls_id) {
        nb::set out;
        std::string x;
        if (!ci::name_text(cls_id.ptr(), x)) return out;
        for (const std::string& n : ci::method_names(index_of(s), index_of(s).find_id(x))) out.add(to_str(n));
        return out;
      },
      nb::arg("class_id").none());
  cls.def("get_hierarchy", [](PyCodeIndex& s, nb::handle n) { return give_record(ci::get_hierarchy(index_of(s), n.ptr())); },
          nb::arg("name_or_id").none());
  // Returns a list, unlike _method_names, so the order in which scope_ids_for gives the scopes is
  // kept.
  cls.def(
      "_scope_ids_for",
      [](PyCodeIndex& s, nb::handle sid) {
        nb::list l;
        std::string x;
        if (!ci::name_text(sid.ptr(), x)) return l;
        for (const std::string& scope : ci::scope_ids_for(index_of(s), x)) l.append(to_str(scope));
        return l;
      },
      nb::arg("sid").none());
  // The name may be left out; None is then passed on to list_external_calls.
  cls.def("list_external_calls", [](PyCodeIndex& s, nb::handle n) { return give_record(ci::list_external_calls(index_of(s), n.ptr())); },
          nb::arg("name_or_id").none() = nb::none());
}

}  // namespace

// The data-flow methods look this class up by its type when they attach themselves, so this binder
// has to run before theirs.
SORVO_BINDER("colloquy", 200, bind);
