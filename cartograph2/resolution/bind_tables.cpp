// Conversions between the resolution tables and their host form.
#include <nanobind/stl/string.h>

#include "cartograph2/files/file_tables.h"
#include "cartograph2/resolution/py_tables.h"

namespace sorvo::cartograph2::pytables {

using sorvo::Array;
using sorvo::Object;
using sorvo::Value;

namespace {

using sorvo::nbs::wrong_arg;
std::string text_of(nb::handle h, const char* name) { return sorvo::nbs::text_arg(h, name); }
nb::dict as_dict(nb::handle h, const char* name) { return sorvo::nbs::dict_arg(h, name); }

// Passing the size keeps text whole even if it contains a NUL byte, where a C string would end
// early.
nb::object str(const std::string& s) { return nb::str(s.data(), s.size()); }

// The file part of an id and the language its extension gives.
std::pair<std::string, std::string> file_of_id(const std::string& id) {
  // Cuts at the first "::", so "src/a.py::Foo::bar" gives "src/a.py" and then the bare name "a.py"
  // for the language. An id without "::" makes find return npos, and the whole id is taken as the
  // path.
  std::string path = id.substr(0, id.find("::"));
  size_t slash = path.rfind('/');
  return {path, language_for_filename(slash == std::string::npos ? path : path.substr(slash + 1))};
}

std::vector<std::string> ids_of(nb::handle h, const char* name) {
  std::vector<std::string> out;
  // A Python string is iterable too, so without this check a bare id would be split into
  // one-character ids.
  if (!PyList_Check(h.ptr()) && !PyTuple_Check(h.ptr())) wrong_arg(name, "a list of ids", h);
  for (nb::handle id : h) out.push_back(text_of(id, name));
  return out;
}

}  // namespace

// ---- native -> host ----

nb::object opt_id(const std::string* id) { return id ? str(*id) : nb::none(); }

// A node without a parent is stored as None, which nodes_of turns back into an empty optional.
nb::dict py_nodes(const res::NodesTable& nodes) {
  nb::dict d;
  for (const auto& [id, parent] : nodes) d[str(id)] = parent ? str(*parent) : nb::none();
  return d;
}

nb::dict py_names(const res::NameTable& t) {
  nb::dict d;
  for (const auto& [name, ids] : t) {
    // Names without ids are left out, so the host table holds no empty lists. names_of behaves
    // alike: an empty list adds no entry.
    if (ids.empty()) continue;
    nb::list l;
    for (const auto& id : ids) l.append(str(id));
    d[str(name)] = l;
  }
  return d;
}

nb::dict py_members(const res::MembersTable& m) {
  nb::dict d;
  for (const auto& [key, id] : m) d[nb::make_tuple(str(key.first), str(key.second))] = str(id);
  return d;
}

nb::set py_links(const res::MergedLinks& links) {
  nb::set out;
  for (const auto& [a, b] : links) out.add(nb::make_tuple(str(a), str(b)));
  return out;
}

// A path whose inner table is empty still gets an empty dict, so the file stays visible as a key.
nb::dict py_aliases(const res::ModuleAliases& a) {
  nb::dict d;
  for (const auto& [path, inner] : a) {
    nb::dict i;
    for (const auto& [alias, target] : inner) i[str(alias)] = str(target);
    d[str(path)] = i;
  }
  return d;
}

nb::dict py_bindings(const res::NameBindings& b) {
  nb::dict d;
  for (const auto& [path, inner] : b) {
    nb::dict i;
    for (const auto& [local, bind] : inner) i[str(local)] = nb::make_tuple(str(bind.path), str(bind.name));
    d[str(path)] = i;
  }
  return d;
}

// A class without bases keeps its entry with an empty list, unlike in py_names, and the order of
// the bases is preserved.
nb::dict py_bases(const res::ClassBases& cb) {
  nb::dict d;
  for (const auto& [id, bases] : cb) {
    nb::list l;
    for (const auto& b : bases) l.append(str(b));
    d[str(id)] = l;
  }
  return d;
}

nb::tuple py_symbol_tables(const res::SymbolTables& t) {
  return nb::make_tuple(py_nodes(t.nodes), py_names(t.top_level_by_name), py_members(t.members_by_parent_and_name),
                        py_names(t.top_level_classes_by_name), py_set(t.static_ids));
}

// The keys must match those that call_tables_of looks up, as its key helper raises on a missing
// one. A table added here for the per-file passes has to be read there as well.
nb::dict py_call_tables(const res::ResolutionTables& t) {
  nb::dict d;
  d["nodes"] = py_nodes(t.nodes);
  d["top_level_by_name"] = py_names(t.top_level_by_name);
  d["members"] = py_members(t.members);
  d["top_level_classes"] = py_names(t.top_level_classes);
  d["static_ids"] = py_set(t.static_ids);
  d["module_aliases"] = py_aliases(t.module_aliases);
  d["name_bindings"] = py_bindings(t.name_bindings);
  d["class_ids"] = py_set(t.class_ids);
  d["class_bases"] = py_bases(t.class_bases);
  d["merged_links"] = py_links(t.merged_links);
  d["instance_of"] = sorvo::nbs::to_py(res::to_value(t.instance_of));
  return d;
}

// ---- host -> native ----

res::NodesTable nodes_of(nb::handle h, const char* name) {
  res::NodesTable out;
  for (auto [id, parent] : as_dict(h, name))
    out.set(text_of(id, name), parent.is_none() ? std::nullopt : std::optional<std::string>(text_of(parent, name)));
  return out;
}

res::NameTable names_of(nb::handle h, const char* name) {
  res::NameTable out;
  for (auto [bare, ids] : as_dict(h, name)) {
    std::string b = text_of(bare, name);
    for (const std::string& id : ids_of(ids, name)) {
      // The host form has ids alone, while add also wants the file path and language, so both are
      // derived from the id again.
      auto [path, language] = file_of_id(id);
      out.add(b, id, path, language);
    }
  }
  return out;
}

res::MembersTable members_of(nb::handle h, const char* name) {
  res::MembersTable out;
  for (auto [key, id] : as_dict(h, name)) {
    // PyTuple_GET_SIZE does no type check of its own, so the tuple test must stand first and
    // short-circuit.
    if (!PyTuple_Check(key.ptr()) || PyTuple_GET_SIZE(key.ptr()) != 2) wrong_arg(name, "keyed by (container, name) pairs", key);
    out.set(res::PairKey(text_of(key[0], name), text_of(key[1], name)), text_of(id, name));
  }
  return out;
}

res::OrderedSet<std::string> id_set_of(nb::handle h, const char* name) {
  // Sets, lists and other iterables pass, but a string is refused because it would iterate as
  // single characters.
  if (PyUnicode_Check(h.ptr()) || !PyObject_HasAttrString(h.ptr(), "__iter__")) wrong_arg(name, "a set of ids", h);
  res::OrderedSet<std::string> out;
  for (nb::handle id : h) out.insert(text_of(id, name));
  return out;
}

res::FileAliases file_aliases_of(nb::handle h, const char* name) {
  res::FileAliases out;
  for (auto [alias, target] : as_dict(h, name)) out.set(text_of(alias, name), text_of(target, name));
  return out;
}

res::ModuleAliases aliases_of(nb::handle h, const char* name) {
  res::ModuleAliases out;
  for (auto [path, inner] : as_dict(h, name)) out.set(text_of(path, name), file_aliases_of(inner, name));
  return out;
}

// The inverse of the inner dict in py_bindings. A two-item list is accepted as well as a tuple,
// and the type is tested before the length so that a two-letter string is not taken for a pair.
res::FileBindings file_bindings_of(nb::handle h, const char* name) {
  res::FileBindings out;
  for (auto [local, pair] : as_dict(h, name)) {
    if (!PyTuple_Check(pair.ptr()) && !PyList_Check(pair.ptr())) wrong_arg(name, "a map to (path, name) pairs", pair);
    if (nb::len(pair) != 2) wrong_arg(name, "a map to (path, name) pairs", pair);
    out.set(text_of(local, name), res::Binding{text_of(pair[0], name), text_of(pair[1], name)});
  }
  return out;
}

res::NameBindings bindings_of(nb::handle h, const char* name) {
  res::NameBindings out;
  for (auto [path, inner] : as_dict(h, name)) out.set(text_of(path, name), file_bindings_of(inner, name));
  return out;
}

res::ClassBases bases_of(nb::handle h, const char* name) {
  res::ClassBases out;
  for (auto [id, bases] : as_dict(h, name)) out.set(text_of(id, name), ids_of(bases, name));
  return out;
}

// Reads back what py_links writes. The pairs must be tuples of two; the outer container may be any
// iterable.
res::MergedLinks links_of(nb::handle h, const char* name) {
  if (!PyObject_HasAttrString(h.ptr(), "__iter__")) wrong_arg(name, "a set of pairs", h);
  res::MergedLinks out;
  for (nb::handle pair : h) {
    if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2) wrong_arg(name, "a set of pairs", pair);
    out.insert(res::PairKey(text_of(pair[0], name), text_of(pair[1], name)));
  }
  return out;
}

res::InstanceTypeTable instance_of_of(nb::handle h, const char* name) {
  res::InstanceTypeTable out;
  for (auto [scope, vars] : as_dict(h, name)) {
    // Creating the entry up front keeps a scope that has no variables; the same holds below for a
    // variable without intervals.
    auto& vs = out.get_or_create(text_of(scope, name));
    for (auto [var, intervals] : as_dict(vars, name)) {
      auto& list = vs.get_or_create(text_of(var, name));
      for (nb::handle iv : intervals) {
        nb::dict d = as_dict(iv, name);
        res::TypeInterval t;
        t.type = text_of(d["type"], name);
        t.start_line = sorvo::nbs::int_arg(d["start_line"], name);
        // end_line may be None, and then t.end_line keeps its default. The key itself must be
        // present, as must type and start_line, since indexing a dict raises on a missing key.
        nb::object end = d["end_line"];
        if (!end.is_none()) t.end_line = sorvo::nbs::int_arg(end, name);
        list.push_back(std::move(t));
      }
    }
  }
  return out;
}

res::ResolutionTables call_tables_of(nb::handle h, const char* name) {
  nb::dict d = as_dict(h, name);
  // Raises a KeyError that names the missing table. The tables below are then converted under
  // their own key as the argument name, so an error points to the table at fault and not just to
  // T.
  auto key = [&](const char* k) -> nb::object {
    nb::str ks(k);
    if (!d.contains(ks)) throw sorvo::KeyError(k);
    return d[ks];
  };
  res::ResolutionTables t;
  t.nodes = nodes_of(key("nodes"), "nodes");
  t.top_level_by_name = names_of(key("top_level_by_name"), "top_level_by_name");
  t.members = members_of(key("members"), "members");
  t.top_level_classes = names_of(key("top_level_classes"), "top_level_classes");
  t.static_ids = id_set_of(key("static_ids"), "static_ids");
  t.module_aliases = aliases_of(key("module_aliases"), "module_aliases");
  t.name_bindings = bindings_of(key("name_bindings"), "name_bindings");
  t.class_ids = id_set_of(key("class_ids"), "class_ids");
  t.class_bases = bases_of(key("class_bases"), "class_bases");
  t.merged_links = links_of(key("merged_links"), "merged_links");
  t.instance_of = instance_of_of(key("instance_of"), "instance_of");
  return t;
}

// Merges fresh into the caller's own container instead of replacing it, so other holders of that
// object see the changes. It adds and updates; keys or ids that fresh lacks stay in target.
void sync_table(nb::handle target, nb::handle fresh) {
  if (PySet_Check(target.ptr())) {
    target.attr("update")(fresh);
    return;
  }
  nb::dict t = nb::borrow<nb::dict>(target);
  for (auto [k, v] : nb::borrow<nb::dict>(fresh)) {
    if (t.contains(k)) {
      nb::object old = t[k];
      // Equal values are skipped, which leaves the caller's existing objects in place.
      if (old.equal(v)) continue;
      if (PyList_Check(old.ptr()) && PyList_Check(v.ptr())) {
        // A changed list is refilled in place. If the old list is ["a.py::f"] and the new one also
        // has "b.py::f", the same list object grows to two items, and code that kept a reference
        // to it sees both. A negative return means that a Python error is set, hence the throw.
        if (PyList_SetSlice(old.ptr(), 0, PyList_GET_SIZE(old.ptr()), v.ptr()) < 0) throw nb::python_error();
        continue;
      }
    }
    // Reached for new keys and for changed values that are not both lists, such as a parent that
    // went from None to an id.
    t[k] = v;
  }
}

}  // namespace sorvo::cartograph2::pytables
