// cartograph2: the declaration-tree passes and lookups that work on plain
// StructureNode records. The passes that change a tree change the caller's
// own lists and dicts; the flat view and enclosing_scope hand back the
// caller's own node dicts.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <unordered_map>

#include "cartograph2/declarations/bases_fields.h"
#include "cartograph2/declarations/flat_view.h"
#include "cartograph2/declarations/renest.h"
#include "cartograph2/declarations/reparent.h"
#include "cartograph2/declarations/rust_impls.h"
#include "cartograph2/declarations/uid_tags.h"
#include "common/depth_guard.h"
#include "common/nb_args.h"

namespace nb = nanobind;
namespace c2 = sorvo::cartograph2;
namespace nba = sorvo::nbs;
using sorvo::Array;
using sorvo::Value;

namespace {

// Every node a dict; the keys the passes read, when present, of their type;
// `required` present on every node (a KeyError otherwise, as a lookup by key
// would raise).
void check_nodes(const Array& nodes, const char* name, const char* required, sorvo::DepthGuard& g) {
  // The guard is entered once per nested list, so depth is counted in levels of the tree and not
  // in nodes.
  sorvo::DepthGuard::Enter enter(g);
  for (const Value& n : nodes) {
    if (!n.is_object()) throw sorvo::TypeError(std::string(name) + " must hold structure nodes (dicts)");
    if (required && !n.get(required)) throw sorvo::KeyError(required);
    for (const char* key : {"name", "qualified_name", "type"})
      if (const Value* v = n.get(key); v && !v->is_string()) throw sorvo::TypeError(std::string(key) + " must be a str");
    for (const char* key : {"start_byte", "end_byte"})
      if (const Value* v = n.get(key); v && !v->is_int()) throw sorvo::TypeError(std::string(key) + " must be an int");
    // A node may lack children, but those it has are checked by the same rules, including the
    // required key.
    if (const Value* k = n.get("children")) {
      if (!k->is_array()) throw sorvo::TypeError("children must be a list");
      check_nodes(k->as_array(), name, required, g);
    }
  }
}

// Converts the host's list to records and checks the whole tree before a pass sees it. The result
// is a copy: a pass that changes it must be followed by write_back for the caller to see the
// change. The host limits are refreshed before the guard is made, an order kept by every guarded
// walk here.
Array tree_arg(nb::handle h, const char* name, const char* required = nullptr) {
  Array tree = nba::records_arg(h, name);
  sorvo::refresh_host_limits();
  sorvo::DepthGuard g;
  check_nodes(tree, name, required, g);
  return tree;
}

Value node_arg(nb::handle h, const char* name, const char* required) {
  // A list of one lets a single node go through the same check as a tree; the node is then moved
  // out again.
  Array one;
  one.push_back(nba::record_arg(h, name));
  sorvo::refresh_host_limits();
  sorvo::DepthGuard g;
  check_nodes(one, name, required, g);
  return std::move(one[0]);
}

int64_t offset_arg(nb::handle h) { return sorvo::nbs::int_arg(h, "byte_offset"); }

// Pairs each node of a converted tree with the host dict it came from.
void pair_nodes(Array& nodes, nb::handle list, std::unordered_map<const Value*, PyObject*>& out, sorvo::DepthGuard& g) {
  sorvo::DepthGuard::Enter enter(g);
  if (!PyList_Check(list.ptr()) && !PyTuple_Check(list.ptr())) return;
  // The two lists are walked by index, so nodes must still have the order and length it was
  // converted with. The keys are addresses of the records, which must not move while the map is in
  // use, and the values are borrowed pointers kept alive by the caller's tree.
  for (size_t i = 0; i < nodes.size(); ++i) {
    nb::handle d = list[i];
    out.emplace(&nodes[i], d.ptr());
    if (!PyDict_Check(d.ptr())) continue;
    PyObject* kids = PyDict_GetItemString(d.ptr(), "children");
    if (Array* k = c2::node::children(nodes[i]); k && kids) pair_nodes(*k, kids, out, g);
  }
}

// The lookups read each node's own keys, never its children: a flat view is
// converted one level deep, so each node is copied once.
struct FlatArg {
  nb::handle host;
  Array nodes;
  c2::FlatView flat;
  FlatArg(nb::handle h) : host(h) {
    if (!PyList_Check(h.ptr()) && !PyTuple_Check(h.ptr()))
      throw sorvo::TypeError("flat_nodes must be a list of nodes, not " + nba::kind_of(h));
    // Each dict gives exactly one record, even an empty one, so a record's index is also its index
    // in the host's list. enclosing_scope depends on this.
    for (nb::handle d : h) {
      if (!PyDict_Check(d.ptr())) throw sorvo::TypeError("flat_nodes must hold dicts, not " + nba::kind_of(d));
      sorvo::Object o;
      for (auto [k, v] : nb::borrow<nb::dict>(d)) {
        // Keys that are not strings and container values are left out, which also keeps children
        // from being converted.
        if (!PyUnicode_Check(k.ptr()) || PyList_Check(v.ptr()) || PyDict_Check(v.ptr())) continue;
        if (PyTuple_Check(v.ptr()) || PySet_Check(v.ptr())) continue;
        o.push(sorvo::py::str_utf8(k.ptr()), sorvo::nbs::from_py(v));
      }
      nodes.emplace_back(std::move(o));
    }
    // The pointers are taken only when the list is complete, since growing it could move the
    // records.
    for (Value& n : nodes) flat.push_back(&n);
  }
};

// The written nodes with the values of their kept keys taken from the host's
// source nodes themselves, so the two share them as the pass's records do.
nb::list shared_copy(const Array& written, nb::handle source, sorvo::DepthGuard& g) {
  // The i-th written node must come from the i-th source node at every level. The node dicts and
  // children lists are new, so changing their keys or order leaves the caller's tree alone, but
  // the other values are the caller's own objects.
  sorvo::DepthGuard::Enter enter(g);
  nb::list out;
  for (size_t i = 0; i < written.size(); ++i) {
    nb::dict from = nb::borrow<nb::dict>(source[i]);
    nb::dict node;
    for (const auto& [key, value] : written[i].as_object()) {
      nb::str k(key.c_str());
      if (key == "children") {
        // A node can be written with children though its dict has none; it then gets a new empty
        // list.
        nb::object kids = from.contains(k) ? nb::object(from[k]) : nb::object(nb::list());
        node[k] = shared_copy(value.as_array(), kids, g);
      } else {
        node[k] = from[k];
      }
    }
    out.append(node);
  }
  return out;
}

// Copies the text into a Python str. An absent name becomes None, while an empty one stays an
// empty str.
nb::object opt_text(std::optional<std::string_view> s) {
  return s ? nb::object(nb::str(s->data(), s->size())) : nb::none();
}

// Pre-order qualified names, the order in which tagging meets the nodes.
void qualified_names(const Array& nodes, std::vector<std::string>& out, sorvo::DepthGuard& g) {
  sorvo::DepthGuard::Enter enter(g);
  for (const Value& n : nodes) {
    out.emplace_back(c2::node::qualified_name(n));
    if (const Array* k = c2::node::children(n)) qualified_names(*k, out, g);
  }
}

void bind_declarations(nb::module_& m) {
  m.def("strip_uid_tags", [](nb::handle name) { return c2::strip_uid_tags(nba::text_arg(name, "name")); },
        nb::arg("name"));
  m.def(
      "_uid_tag",
      [](nb::handle item, nb::handle language) {
        Value v = node_arg(item, "item", nullptr);
        return nba::shaped([&] { return c2::_uid_tag(v, nba::text_arg(language, "language")); });
      },
      nb::arg("item"), nb::arg("language"));
  m.def(
      "tag_qualified_names",
      [](nb::handle structure_tree, nb::handle language) {
        Array tree = tree_arg(structure_tree, "structure_tree", "qualified_name");
        std::string lang = nba::text_arg(language, "language");
        // The names are copied before tagging, because tagging changes them in the tree and the
        // result is keyed by the untagged ones.
        std::vector<std::string> untagged;
        sorvo::refresh_host_limits();
        sorvo::DepthGuard g;
        nba::shaped([&] { qualified_names(tree, untagged, g); });
        c2::UidMap map = nba::shaped([&] { return c2::tag_qualified_names(tree, lang); });
        // The caller's tree is written only after tagging has succeeded, so an exception before
        // this leaves it as it was.
        nba::write_back(structure_tree, Value(std::move(tree)));
        nb::dict out;
        // Looking names up in tree order fills the dict in that order, not in the map's own. Names
        // without an entry in the map are skipped, and a repeated name keeps its first place.
        for (const std::string& q : untagged)
          if (auto it = map.find(q); it != map.end()) out[nb::str(q.c_str())] = nb::str(it->second.c_str());
        return out;
      },
      nb::arg("structure_tree"), nb::arg("language"));
  m.def(
      "flatten_for_call_attribution",
      [](nb::handle tree) {
        Array nodes = tree_arg(tree, "tree");
        // The flat view points into nodes, so nodes must stay alive and unchanged until the host
        // dicts have been looked up.
        c2::FlatView flat = nba::shaped([&] { return c2::flatten_for_call_attribution(nodes); });
        std::unordered_map<const Value*, PyObject*> host;
        sorvo::refresh_host_limits();
        sorvo::DepthGuard g;
        pair_nodes(nodes, tree, host, g);
        nb::list out;
        // Each record's address leads back to the dict it was made from, so the list holds the
        // caller's own objects and not copies.
        for (const Value* n : flat) out.append(nb::handle(host.at(n)));
        return out;
      },
      nb::arg("tree"));
  m.def(
      "enclosing_function",
      [](nb::handle flat_nodes, nb::handle byte_offset) {
        FlatArg f(flat_nodes);
        // The record copies in f stay alive until opt_text has made the Python string.
        return opt_text(c2::enclosing_function(f.flat, offset_arg(byte_offset)));
      },
      nb::arg("flat_nodes"), nb::arg("byte_offset"));
  m.def(
      "enclosing_type",
      [](nb::handle flat_nodes, nb::handle byte_offset) {
        FlatArg f(flat_nodes);
        return opt_text(c2::enclosing_type(f.flat, offset_arg(byte_offset)));
      },
      nb::arg("flat_nodes"), nb::arg("byte_offset"));
  m.def(
      "enclosing_scope",
      [](nb::handle flat_nodes, nb::handle byte_offset) -> nb::object {
        FlatArg f(flat_nodes);
        const Value* hit = c2::enclosing_scope(f.flat, offset_arg(byte_offset));
        if (!hit) return nb::none();
        // The hit points into the contiguous records, so its distance from the first is the index
        // of the caller's own dict: a hit on the third record returns flat_nodes[2].
        return nb::borrow(f.host[static_cast<size_t>(hit - f.nodes.data())]);
      },
      nb::arg("flat_nodes"), nb::arg("byte_offset"));
  m.def(
      "_collect_recv_scopes",
      [](nb::handle tree, nb::handle parent_qual) {
        Array nodes = tree_arg(tree, "tree");
        // None stands for no parent and is passed on as an empty string.
        std::string parent = parent_qual.is_none() ? std::string() : nba::text_arg(parent_qual, "parent_qual");
        sorvo::Object table = nba::shaped([&] { return c2::_collect_recv_scopes(nodes, parent); });
        nb::dict out;
        // Each table value is an array of two strings, handed out as a tuple.
        for (const auto& [method, pair] : table) {
          const Array& p = pair.as_array();
          out[nb::str(method.c_str())] = nb::make_tuple(p[0].as_string().str(), p[1].as_string().str());
        }
        return out;
      },
      nb::arg("tree"), nb::arg("parent_qual").none() = nb::none());
  m.def(
      "strip_internal_fields",
      [](nb::handle tree) {
        Array nodes = tree_arg(tree, "tree");
        Array written = nba::shaped([&] { return c2::strip_internal_fields(nodes); });
        // The pass decides which keys stay; shared_copy then rebuilds those nodes with the host's
        // values.
        sorvo::refresh_host_limits();
        sorvo::DepthGuard g;
        return shared_copy(written, tree, g);
      },
      nb::arg("tree"));
  m.def("_split_top_level_commas", [](nb::handle text) { return c2::_split_top_level_commas(nba::text_arg(text, "text")); },
        nb::arg("text"));
  m.def(
      "_merge_rust_impls",
      [](nb::handle structure_tree) {
        Array tree = tree_arg(structure_tree, "structure_tree");
        // Changes the converted copy in place; the caller's list is updated only afterwards, and
        // the orphans are returned separately.
        std::vector<std::string> orphans = nba::shaped([&] { return c2::_merge_rust_impls(tree); });
        nba::write_back(structure_tree, Value(std::move(tree)));
        return orphans;
      },
      nb::arg("structure_tree"));
  m.def(
      "_renest_contained_items",
      [](nb::handle structure_tree) {
        Array tree = tree_arg(structure_tree, "structure_tree");
        nba::shaped([&] { c2::_renest_contained_items(tree); });
        nba::write_back(structure_tree, Value(std::move(tree)));
      },
      nb::arg("structure_tree"));
  m.def(
      "requalify",
      [](nb::handle item, nb::handle prefix) {
        // "name" is required on the item and on all its descendants, so a missing one raises
        // KeyError before anything is changed.
        Value v = node_arg(item, "item", "name");
        std::string p = prefix.is_none() ? std::string() : nba::text_arg(prefix, "prefix");
        nba::shaped([&] { c2::requalify(v, p); });
        nba::write_back(item, std::move(v));
      },
      nb::arg("item"), nb::arg("prefix").none());
}

}  // namespace

SORVO_BINDER("cartograph2", 40, bind_declarations);
