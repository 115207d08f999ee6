// Test hooks for global resolution: the symbol tables, import tables,
// ancestry, class-chain lookup, inheritance rows and constructor-typed locals,
// taking plain records and returning the tables as dicts, lists, sets and
// tuples. The plain list-scan forms of the indexed lookups live here too, so
// a randomized test can compare the two.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "cartograph2/files/file_tables.h"
#include "cartograph2/resolution/call_tables.h"
#include "cartograph2/resolution/class_ancestry.h"
#include "cartograph2/resolution/class_chain.h"
#include "cartograph2/resolution/cpp_out_of_line.h"
#include "cartograph2/resolution/import_tables.h"
#include "cartograph2/resolution/inheritance_edges.h"
#include "cartograph2/resolution/instance_types.h"
#include "cartograph2/resolution/merge_ancestry_links.h"
#include "cartograph2/resolution/py_tables.h"
#include "cartograph2/resolution/symbol_indexes.h"
#include "cartograph2/declarations/uid_tags.h"
#include "common/nb_support.h"
#include "testhooks/resolution_hooks.h"

namespace nb = nanobind;
namespace res = sorvo::cartograph2::resolution;
namespace pt = sorvo::cartograph2::pytables;
using pt::py_aliases;
using pt::py_bases;
using pt::py_bindings;
using pt::py_links;
using pt::py_set;
using pt::py_symbol_tables;
using sorvo::Array;
using sorvo::Value;
using sorvo::testhooks::candidates;
using sorvo::testhooks::native;
using sorvo::testhooks::records;

namespace {

// ---- plain list-scan forms of the indexed lookups ----

std::string path_part(const std::string& id) {
  // The file part of an id ends at the first "::", so "a/b.py::C.m" gives "a/b.py". An id without
  // the separator is returned whole.
  size_t cut = id.find("::");
  return cut == std::string::npos ? id : id.substr(0, cut);
}

// Looks for a class in three steps, from the strongest evidence to the weakest: a class in the
// same file, then the one the file's name binding points at, then a sole candidate of the same
// language family. A step that finds nothing falls through to the next.
std::optional<std::string> plain_class_named(const res::NameTable& classes, const res::NameBindings& bindings,
                                             const res::FileLanguages& langs, const std::string& simple,
                                             const std::string& file, const std::string& self) {
  std::vector<std::string> cands;
  // The asking class is removed before any step, so a class never resolves to itself and does not
  // count when the last step looks for a sole candidate.
  for (const auto& id : candidates(classes, simple))
    if (id != self) cands.push_back(id);
  for (const auto& id : cands)
    if (res::id_in_file(id, file)) return id;
  if (const auto* fb = bindings.find(file))
    if (const auto* b = fb->find(simple)) {
      // A binding to name "Base" in path "m.py" wants "m.py::Base". Candidate ids may carry uid
      // tags that this text lacks, so they are stripped before comparing, but the full id is
      // returned.
      std::string wanted = b->path + "::" + b->name;
      for (const auto& id : cands)
        if (sorvo::cartograph2::strip_uid_tags(id) == wanted) return id;
    }
  auto fl = langs.find(file);
  // Without a known language for the asking file there is no family to compare with, so the lookup
  // ends here.
  if (fl == langs.end()) return std::nullopt;
  std::vector<std::string> fam;
  for (const auto& id : cands) {
    auto l = langs.find(path_part(id));
    if (l != langs.end() && res::language_family(l->second) == res::language_family(fl->second)) fam.push_back(id);
  }
  // Two or more candidates in the family are ambiguous and give no result, rather than the first
  // in the list.
  if (fam.size() == 1) return fam[0];
  return std::nullopt;
}

// Finds the class that owns a C++ member defined outside its body. The first candidate in the same
// file wins outright; the later steps accept a candidate only when it is the sole one. Several
// hits among the includes do not end the search: the family step still runs, over all candidates
// again.
std::optional<std::string> plain_cpp_owner(const res::NameTable& classes, const res::FileLanguages& langs,
                                           const std::string& name, const std::string& file,
                                           const std::vector<std::string>& includes) {
  const auto& cands = candidates(classes, name);
  for (const auto& id : cands)
    if (res::id_in_file(id, file)) return id;
  std::vector<std::string> inc;
  for (const auto& id : cands)
    for (const auto& p : includes)
      if (res::id_in_file(id, p)) {
        inc.push_back(id);
        // One id counts once even if several include paths match it; a second push would make a
        // unique owner look ambiguous.
        break;
      }
  if (inc.size() == 1) return inc[0];
  std::vector<std::string> fam;
  for (const auto& id : cands) {
    auto l = langs.find(path_part(id));
    if (l != langs.end() && res::language_family(l->second) == "c") fam.push_back(id);
  }
  if (fam.size() == 1) return fam[0];
  return std::nullopt;
}

// Picks the class a constructor call names: one in the same file first, then the sole candidate.
// Several candidates are accepted only as parts of one Ruby class, and then the first stands for
// all of them.
std::optional<std::string> plain_ctor_class(const res::NameTable& classes, const res::RubyPaths& ruby,
                                            const std::string& name, const std::string& file) {
  const auto& cands = candidates(classes, name);
  for (const auto& id : cands)
    if (res::id_in_file(id, file)) return id;
  if (cands.size() == 1) return cands[0];
  if (cands.size() >= 2) {
    // The qualified name is what follows the first "::", so this step relies on every id having
    // that separator. "a.rb::Shop.Cart" and "b.rb::Shop.Cart" share "Shop.Cart" and give the first
    // id, as Ruby lets several files reopen one class. A differing name or a path outside the Ruby
    // set gives no result.
    std::string q0 = cands[0].substr(cands[0].find("::") + 2);
    for (const auto& id : cands) {
      size_t cut = id.find("::");
      if (id.substr(cut + 2) != q0 || !ruby.count(id.substr(0, cut))) return std::nullopt;
    }
    return cands[0];
  }
  return std::nullopt;
}

// The link step with a scan of each list instead of membership sets.
std::pair<res::ClassBases, res::MergedLinks> plain_merge(const Array& results, const res::ClassIds& class_ids,
                                                         res::ClassBases bases, const res::NameTable& classes) {
  res::MergedLinks links;
  // Appends b to a's list unless it is already there, and records the pair only when it really
  // appended. A base that was resolved earlier therefore never shows up among the merged links.
  // Each call links one direction only.
  auto link = [&](const std::string& a, const std::string& b) {
    auto& l = bases.get_or_create(a);
    for (const auto& x : l)
      if (x == b) return;
    l.push_back(b);
    links.insert(res::PairKey(a, b));
  };
  res::FileLanguages langs = res::file_languages_of(results);
  res::OrderedMap<std::string, std::vector<std::string>> groups;
  for (const auto& id : class_ids) {
    size_t cut = id.find("::");
    auto l = langs.find(id.substr(0, cut));
    // Classes are grouped by the qualified name after the path, so only Ruby files that declare
    // the same full name end up together.
    if (l != langs.end() && l->second == "ruby") groups.get_or_create(id.substr(cut + 2)).push_back(id);
  }
  for (const auto& [q, g] : groups) {
    // A class declared in a single file has nothing to be linked with, and gets no entry from this
    // step.
    if (g.size() < 2) continue;
    for (const auto& a : g) {
      bases.get_or_create(a);
      // Each part of the class lists all the others: three files a, b and c give six pairs,
      // starting with (a, b) and (a, c).
      for (const auto& o : g)
        if (o != a) link(a, o);
    }
  }
  for (const Value& r : results) {
    // Each record must carry a string "language", and a Rust record a "path" too, as neither is
    // tested for null here; "_impl_types" may be missing.
    if (r.get("language")->as_string() != "rust") continue;
    const sorvo::Str& path = r.get("path")->as_string();
    const Value* impls = r.get("_impl_types");
    if (!impls) continue;
    for (const Value& qv : impls->as_array()) {
      const sorvo::Str& q = qv.as_string();
      std::string impl_id = path + "::" + q;
      size_t dot = q.rfind('.');
      // The candidate lookup goes by the last segment without tags, while the id keeps the whole
      // name. For "outer.Point" in src/a.rs, bare is "Point" and impl_id is
      // "src/a.rs::outer.Point".
      std::string bare = sorvo::cartograph2::strip_uid_tags(dot == std::string::npos ? q : q.substr(dot + 1));
      std::vector<std::string> cands;
      for (const auto& id : candidates(classes, bare))
        if (id != impl_id) cands.push_back(id);
      // After the impl's own id is dropped, exactly one class must remain. With none there is
      // nothing to link, and with several the name alone cannot decide.
      if (cands.size() != 1) continue;
      // Linking both ways lets a lookup that starts at either id reach the other. It also makes
      // the base lists cyclic, so a walk over them has to remember the classes it has visited.
      link(cands[0], impl_id);
      link(impl_id, cands[0]);
    }
  }
  return {std::move(bases), std::move(links)};
}

void bind(nb::module_& m) {
  // Runs (op, key, value) steps on an ordered map: "set", "erase" (the
  // unordered removal), "reserve" (value: the size); returns, per step, the
  // item count and the position of key after it, then the items.
  m.def("resolution_ordered_map_steps", [](std::vector<std::tuple<std::string, std::string, int64_t>> steps) {
    res::OrderedMap<std::string, int64_t> map;
    std::vector<std::pair<size_t, int64_t>> seen;
    for (const auto& [op, key, value] : steps) {
      // Any operation name other than "set" and "erase" is taken as a reserve, in which case the
      // key serves only for the position lookup below.
      if (op == "set") map.set(key, value);
      else if (op == "erase") map.erase_unordered(key);
      else map.reserve(static_cast<size_t>(value));
      size_t at = map.position(key);
      // Both numbers are taken after the step, so a key that was just erased, or never set,
      // reports -1.
      seen.emplace_back(map.size(), at == map.npos ? -1 : static_cast<int64_t>(at));
    }
    std::vector<std::pair<std::string, int64_t>> items(map.begin(), map.end());
    return std::make_pair(seen, items);
  });
  m.def("resolution_build_symbol_indexes", [](nb::handle results) {
    // Python objects are converted before and after the callable given to native, which itself
    // touches only C++ data. The other hooks in this namespace that use native keep to the same
    // split.
    Array rs = records(results);
    return py_symbol_tables(native([&] { return res::build_symbol_indexes(rs); }));
  });
  // Per-record indexing into shared tables, without the C++ association.
  m.def("resolution_index_file_symbols", [](nb::handle results) {
    Array rs = records(results);
    // One set of tables is passed to every record in turn, so the result depends on the order of
    // the records.
    res::SymbolTables t;
    native([&] {
      for (const Value& r : rs) res::_index_file_symbols(r, t);
    });
    return py_symbol_tables(t);
  });
  m.def("resolution_build_module_aliases",
        [](nb::handle results) { Array rs = records(results); return py_aliases(native([&] { return res::build_module_aliases(rs); })); });
  m.def("resolution_build_name_bindings",
        [](nb::handle results) { Array rs = records(results); return py_bindings(native([&] { return res::build_name_bindings(rs); })); });
  m.def("resolution_call_tables", [](nb::handle results) {
    Array rs = records(results);
    return pt::py_call_tables(native([&] { return res::_call_tables(rs); }));
  });
  m.def("resolution_collect_raw_extends", [](nb::handle results) {
    Array rs = records(results);
    // Both tables build up over the records in list order. Base names are returned as collected,
    // before any of them is resolved to a class id.
    res::ClassIds ids;
    res::RawExtendsTable raw;
    for (const Value& r : rs) res::_collect_raw_extends(r, ids, raw);
    nb::list order;
    for (const auto& id : ids) order.append(nb::str(id.c_str()));
    nb::dict d;
    for (const auto& [id, e] : raw) d[nb::str(id.c_str())] = nb::make_tuple(e.path, e.bases);
    return nb::make_tuple(order, d);
  });
  m.def("resolution_bare", [](const std::string& text) { return res::_bare(text); });
  // name_bindings: None builds them from the records.
  m.def(
      "resolution_build_class_ancestry",
      [](nb::handle results, nb::handle bindings) {
        Array rs = records(results);
        // Bindings supplied by the caller are read from Python objects, so this happens before the
        // native callable starts.
        res::NameBindings nbind = bindings.is_none() ? res::build_name_bindings(rs) : pt::bindings_of(bindings, "name_bindings");
        auto out = native([&] {
          // The symbol indexes have to exist first: ancestry resolves base names through their
          // table of top-level classes.
          res::SymbolTables t = res::build_symbol_indexes(rs);
          return res::build_class_ancestry(rs, t.top_level_classes_by_name, nbind);
        });
        nb::list ids;
        for (const auto& id : out.class_ids) ids.append(nb::str(id.c_str()));
        return nb::make_tuple(ids, py_bases(out.class_bases), py_links(out.merged_links));
      },
      nb::arg("results"), nb::arg("name_bindings").none() = nb::none());
  // A second link step over the first one's lists: (lists, pairs appended now).
  m.def("resolution_merge_links_again", [](nb::handle results) {
    Array rs = records(results);
    res::SymbolTables t = res::build_symbol_indexes(rs);
    res::NameBindings nbind = res::build_name_bindings(rs);
    auto a = res::build_class_ancestry(rs, t.top_level_classes_by_name, nbind);
    // The lists passed in already hold the first step's links. By the rule that plain_merge spells
    // out, a pair already listed is not appended again, so a repeated step should have nothing new
    // to report.
    res::MergedLinks again = res::_merge_ancestry_links(rs, a.class_ids, a.class_bases, t.top_level_classes_by_name);
    return nb::make_tuple(py_bases(a.class_bases), py_links(again));
  });
  // resolve_base over the records' tables: queries are (name, file_path, self_id).
  m.def(
      "resolution_resolve_base",
      [](nb::handle results, std::vector<std::tuple<std::string, std::string, std::string>> queries,
         nb::handle bindings) {
        Array rs = records(results);
        res::NameBindings nbind = bindings.is_none() ? res::build_name_bindings(rs) : pt::bindings_of(bindings, "name_bindings");
        res::SymbolTables t = res::build_symbol_indexes(rs);
        res::ModuleDefs defs = res::module_defs_of(rs);
        res::FileLanguages langs = res::file_languages_of(rs);
        // The four tables are declared before the resolver and so outlive it, which matters if it
        // refers to them instead of copying.
        auto resolve = res::_make_ancestry_resolver(t.top_level_classes_by_name, nbind, defs, langs);
        std::vector<std::optional<std::string>> out;
        // One resolver serves all the queries. Answers keep the order of the queries, with None
        // where nothing was found.
        for (const auto& [name, file, self] : queries) out.push_back(resolve(name, file, self));
        return out;
      },
      nb::arg("results"), nb::arg("queries"), nb::arg("name_bindings").none() = nb::none());
  m.def(
      "resolution_resolve_on_class_chain",
      [](nb::handle class_bases, nb::handle members, const std::string& cls_id, const std::string& method,
         std::vector<std::string> seen_in) {
        res::ClassBases cb = pt::bases_of(class_bases, "class_bases");
        auto mem = pt::members_of(members, "members");
        // Starting from the caller's set lets a test mark classes as visited beforehand. The same
        // set is read back after the walk, so the returned one contains those starting entries
        // too.
        res::SeenSet seen(seen_in.begin(), seen_in.end());
        const std::string* hit = res::_resolve_on_class_chain(cls_id, method, cb, mem, seen);
        nb::set visited;
        for (auto s : seen) visited.add(nb::str(s.data(), s.size()));
        // The hit is a raw pointer, so it is converted while the tables are still in scope.
        return nb::make_tuple(pt::opt_id(hit), visited);
      });
  m.def("resolution_resolve_on_class_chain_own_set",
        [](nb::handle class_bases, nb::handle members, const std::string& cls_id, const std::string& method) {
          res::ClassBases cb = pt::bases_of(class_bases, "class_bases");
          auto mem = pt::members_of(members, "members");
          return pt::opt_id(res::resolve_on_class_chain(cls_id, method, cb, mem));
        });
  m.def("resolution_build_inheritance_edges", [](nb::handle results) {
    Array rs = records(results);
    return sorvo::nbs::to_py(Value(native([&] { return res::build_inheritance_edges(rs); })));
  });
  m.def("resolution_ctor_type_name", [](const std::string& rhs) { return res::_ctor_type_name(rhs); });
  m.def("resolution_ctor_type_name_by_patterns", [](const std::string& rhs) { return res::_ctor_type_name_by_patterns(rhs); });
  m.def("resolution_ruby_paths", [](nb::handle results) { return py_set(res::_ruby_paths(records(results))); });
  m.def("resolution_infer_instance_types", [](nb::handle results) {
    Array rs = records(results);
    res::InstanceTypeTable t = native([&] {
      res::SymbolTables st = res::build_symbol_indexes(rs);
      return res::infer_instance_types(rs, st.top_level_classes_by_name);
    });
    return sorvo::nbs::to_py(res::to_value(t));
  });
  // One file's fragment, the class table built over `results`.
  m.def("resolution_instance_types_for_file", [](nb::handle record, nb::handle results) {
    Array rs = records(results);
    // The record is converted on its own and need not be among the results, which supply the class
    // table and the Ruby paths.
    Value r = sorvo::nbs::from_py(record);
    res::SymbolTables st = res::build_symbol_indexes(rs);
    return sorvo::nbs::to_py(res::to_value(res::_instance_types_for_file(r, st.top_level_classes_by_name, res::_ruby_paths(rs))));
  });

  // Indexed lookups and their plain list-scan forms over one project. Each
  // query is (kind, name, file, extra): kind "class_named" (extra: self id),
  // "cpp_owner" (extra: include paths joined by "\n"), "ctor". Returns
  // [(indexed, plain)].
  m.def("resolution_probe_indexed_vs_plain", [](nb::handle results, nb::handle bindings,
                                                std::vector<std::tuple<std::string, std::string, std::string, std::string>> queries) {
    Array rs = records(results);
    res::NameBindings nbind = pt::bindings_of(bindings, "name_bindings");
    res::SymbolTables t = res::build_symbol_indexes(rs);
    const res::NameTable& classes = t.top_level_classes_by_name;
    res::ModuleDefs defs = res::module_defs_of(rs);
    res::FileLanguages langs = res::file_languages_of(rs);
    res::RubyPaths ruby = res::_ruby_paths(rs);
    // Both resolvers are built once and reused for all queries. The plain forms read the same
    // tables, so a differing pair points at the lookup itself and not at its input.
    auto resolver = res::_make_ancestry_resolver(classes, nbind, defs, langs);
    res::CtorClassResolver ctor(classes, ruby);
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> out;
    for (const auto& [kind, name, file, extra] : queries) {
      if (kind == "class_named") {
        const std::string* hit = resolver._class_named(name, file, extra);
        // The pointer is copied into an owned string, so the row does not depend on the resolver's
        // storage.
        out.emplace_back(hit ? std::optional<std::string>(*hit) : std::nullopt,
                         plain_class_named(classes, nbind, langs, name, file, extra));
      } else if (kind == "cpp_owner") {
        // The same paths are kept twice: as a list for the plain scan and as a set for the indexed
        // lookup.
        std::vector<std::string> incs;
        res::PathSet inc_set;
        size_t start = 0;
        // Empty text means no includes at all, not one empty path. "a.h\nb.h" is cut at 3 into
        // "a.h", then from 4 to the end into "b.h", where the missing newline ends the loop. A
        // trailing newline adds one empty path.
        while (start <= extra.size() && !extra.empty()) {
          size_t nl = extra.find('\n', start);
          std::string p = extra.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
          incs.push_back(p);
          inc_set.insert(p);
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
        out.emplace_back(res::_resolve_cpp_owner(name, file, inc_set, classes),
                         plain_cpp_owner(classes, langs, name, file, incs));
      } else {
        // Any kind other than the two above is handled as a constructor lookup, and extra is
        // ignored.
        const std::string* hit = ctor.resolve(name, file);
        out.emplace_back(hit ? std::optional<std::string>(*hit) : std::nullopt,
                         plain_ctor_class(classes, ruby, name, file));
      }
    }
    return out;
  });
  // The link step as built and in its plain form: ((bases, links), (bases, links)).
  m.def("resolution_merge_indexed_vs_plain", [](nb::handle results) {
    Array rs = records(results);
    res::SymbolTables t = res::build_symbol_indexes(rs);
    res::ClassIds ids;
    res::RawExtendsTable raw;
    for (const Value& r : rs) res::_collect_raw_extends(r, ids, raw);
    res::NameBindings nbind = res::build_name_bindings(rs);
    res::ModuleDefs defs = res::module_defs_of(rs);
    res::FileLanguages langs = res::file_languages_of(rs);
    auto resolve = res::_make_ancestry_resolver(t.top_level_classes_by_name, nbind, defs, langs);
    // The base lists as they stand before linking: each raw base name is resolved from its class's
    // own file, with the class itself as the id to exclude. Names that do not resolve are dropped.
    res::ClassBases start;
    for (const auto& [id, e] : raw) {
      std::vector<std::string> bases;
      for (const auto& text : e.bases)
        if (auto b = resolve(text, e.path, id)) bases.push_back(*b);
      // A class with no resolved base gets no entry, so both link steps have to create one when
      // they first link it.
      if (!bases.empty()) start.set(id, std::move(bases));
    }
    // The link step works on a copy, and plain_merge takes its own by value, so both start from
    // the same unlinked lists.
    res::ClassBases indexed = start;
    res::MergedLinks links = res::_merge_ancestry_links(rs, ids, indexed, t.top_level_classes_by_name);
    auto [pbases, plinks] = plain_merge(rs, ids, start, t.top_level_classes_by_name);
    // A list, unlike a set, also shows the order in which the links are stored, so the two forms
    // can be compared on order as well.
    auto links_list = [](const res::MergedLinks& l) {
      nb::list out;
      for (const auto& [a, b] : l) out.append(nb::make_tuple(a, b));
      return out;
    };
    return nb::make_tuple(nb::make_tuple(py_bases(indexed), links_list(links)),
                          nb::make_tuple(py_bases(pbases), links_list(plinks)));
  });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 70, bind);
