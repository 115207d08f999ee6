// The callee ladder, written over a lookup policy so that the indexed
// lookups it uses in production can be checked against plain scans of the
// candidate lists (the test hooks instantiate it with a scanning policy).
// Include only from callee_resolution.cpp and the test hooks.
#pragma once
#include <string>
#include <string_view>

#include "cartograph2/files/file_tables.h"
#include "cartograph2/resolution/callee_resolution.h"
#include "cartograph2/resolution/class_chain.h"

namespace sorvo::cartograph2::resolution::ladder {

// A lookup policy provides, over one bare-name table `t` and its list for `name`:
//   const SymbolId* first_in_file(t, name, path)       first id of the file, or nullptr
//   size_t count_in_file(t, name, path, const SymbolId*& first)
//   const SymbolId* first_untagged_equal(t, name, want) first id whose untagged form is want
//   NameTable::FamilyCount in_family(t, name, family)   ids of files of that language family
//   bool one_qualified_name(t, name, family)            every id of the family has the same text
//                                                       after its first "::"
//   const std::vector<SymbolId>& members_on_namesakes(t, root, member, family, chain)
//       the distinct chain hits of member on every class of the family, in order of first finding

const ClassBases& no_bases();

inline bool is_own_receiver(std::string_view root) {
  return root == "self" || root == "cls" || root == "this" || root == "Self";
}

template <class Lookups>
const SymbolId* run(const CalleeArgs& a, Lookups& look) {
  using std::string_view;
  // A call without its scope's facts gets a scope of its own: the rungs
  // below then always read a.scope.
  if (!a.scope) {
    CallerScope own_scope(a.caller_id, a.file_path, a.nodes, a.class_ids, a.instance_of);
    CalleeArgs scoped = a;
    scoped.scope = &own_scope;
    return run(scoped, look);
  }
  const NodesTable& nodes = *a.nodes;
  const NameTable& by_name = *a.top_level_by_name;
  const MembersTable& members = *a.members_by_parent_and_name;
  const NameTable* classes = a.top_level_classes;
  const bool have_classes = classes && !classes->empty();
  const ClassBases& bases = a.class_bases ? *a.class_bases : no_bases();
  const string_view callee = a.callee;
  const string_view file = a.file_path;
  // The file's path as the name tables' per-file lookups take it, hashed
  // once per file when the caller gives it.
  const NameTable::Probe file_probe = a.file_probe ? *a.file_probe : NameTable::Probe(file);

  auto parent_of = [&](string_view id) -> const SymbolId* {
    return nodes.parent_of(id);
  };
  auto raw_chain = [&](string_view cls, string_view member) -> const SymbolId* {
    return resolve_on_class_chain(cls, member, bases, members);
  };
  // The chain's hit, or the one of its overloads that fits the call's
  // argument count.
  std::optional<std::optional<size_t>> counted;
  auto arg_count = [&]() -> std::optional<size_t> {
    if (!a.count_args) return a.arg_count;
    if (!counted) counted = call_arg_count(a.args);
    return *counted;
  };
  auto chain = [&](string_view cls, string_view member) -> const SymbolId* {
    const SymbolId* hit = raw_chain(cls, member);
    if (hit && a.overloads)
      if (const std::optional<size_t> n = arg_count())
        if (const SymbolId* owner = parent_of(*hit)) return pick_overload(*a.overloads, *owner, member, hit, *n);
    return hit;
  };
  CallerScope& scope = *a.scope;
  auto report = [&](const SymbolId& id) {
    if (a.ambiguous_out) a.ambiguous_out->push_back(id);
  };
  const string_view language = a.language;
  // The languages the rungs single out, compared once per file when the
  // caller gives the language's facts.
  const LanguageFacts* facts = a.language_facts;
  const bool in_go = facts ? facts->go : language == "go";
  const bool in_ruby = facts ? facts->ruby : language == "ruby";
  const bool in_java = facts ? facts->java : language == "java";
  const bool in_rust = facts ? facts->rust : language == "rust";
  // Project-wide matches stay inside the caller's language family.
  const string_view family = facts ? facts->family : language_family(language);
  const SymbolId* parent_id = scope.parent();
  // A callable that a bare call never names: in go, a method (one whose
  // type lives in another file stays a top-level node); in c and c++, a
  // macro of a header that the caller's file does not include.
  auto file_of = [](string_view id) { return id.substr(0, id.find("::")); };
  auto header_macro = [&](const SymbolId& id) { return kind_of_id(id) == "Macro" && is_header_path(file_of(id)); };
  auto unnamable = [&](const SymbolId& id) {
    if (in_go) return kind_of_id(id) == "Method";
    return a.include_reach && header_macro(id) && !id_in_file(id, file) && !a.include_reach->contains(file_of(id));
  };
  // The same test apart from the caller: whether an id might be unnamable.
  auto maybe_unnamable = [&](const SymbolId& id) {
    return kind_of_id(id) == "Method" ? family_of_id(id) == "go" : header_macro(id);
  };
  const bool filters = in_go || a.include_reach;
  auto is_param = [&](string_view name) {
    if (a.caller_params && a.caller_params->contains(name)) return true;
    if (a.caller_param_lists)
      for (const Array* list : *a.caller_param_lists)
        for (const Value& p : *list)
          if (p.is_string() && string_view(p.as_string()) == name) return true;
    return false;
  };
  auto is_local = [&](string_view name) {
    return (a.caller_locals && a.caller_locals->contains(name)) ||
           (a.caller_local_defs && a.caller_local_defs->contains(name)) ||
           (a.caller_local_index && a.caller_local_index->find(name));
  };

  // Rung 1: super(...) / base(...) as the whole callee.
  if ((callee == "super" || callee == "base") && a.class_ids) {
    const SymbolId* cls = scope.nearest_class();
    if (!cls) return nullptr;
    const auto* direct = bases.find(*cls);
    if (!direct) return nullptr;
    if (in_ruby) {
      std::string m = bare_name_of_id(a.caller_id);
      for (const SymbolId& b : *direct)
        if (const SymbolId* hit = chain(b, m)) return hit;
    } else {
      for (const SymbolId& b : *direct) {
        if (const SymbolId* hit = members.find(PairView(b, bare_name_of_id(b)))) return hit;
        if (const SymbolId* hit = members.find(PairView(b, "constructor"))) return hit;
      }
    }
    return nullptr;
  }

  const size_t dot = callee.find('.');
  if (dot == string_view::npos) {
    // Rung 2: the caller's own containers, innermost first, up to (not
    // including) this file's module scope.
    const bool implicit_this = a.language_facts ? a.language_facts->implicit_this
                                                : files_tables().implicit_this_langs.count(std::string(language)) > 0;
    // The callee's hash is made once for the containers' member keys and
    // every table below.
    const NameTable::Probe name(callee);
    auto member_of = [&](const CallerScope::Container& c) -> const SymbolId* {
      return members.find_hashed(PairView(c.id, callee), c.id_hash, name.hash);
    };
    auto find_in = [&](const auto* map) {
      const size_t at = map->position_hashed(callee, name.hash);
      return at == map->npos ? nullptr : &(*map)[at].second;
    };
    for (const CallerScope::Container& c : scope.containers()) {
      if (c.is_class) {
        if (implicit_this)
          if (const SymbolId* hit = chain(c.id, callee)) return hit;
      } else if (const SymbolId* hit = member_of(c); hit && !unnamable(*hit)) {
        return hit;
      }
    }

    // The file's binding of the callee, looked up once for both uses.
    const Binding* bound = nullptr;
    bool looked_up_binding = false;
    auto binding = [&]() -> const Binding* {
      if (!looked_up_binding) {
        bound = a.name_bindings && !a.name_bindings->empty() ? find_in(a.name_bindings) : nullptr;
        looked_up_binding = true;
      }
      return bound;
    };

    // A parameter or local of the calling function that no container
    // settled names a local value, not a function of the module or the
    // project; a local that the file binds by an import (a require inside a
    // function) still names the import. In java and ruby a bare call always
    // names a method, never a variable.
    if (!scope.is_module_scope(a.caller_id) && !in_java && !in_ruby) {
      if (is_param(callee)) return nullptr;
      if (is_local(callee) && !binding() && !(a.module_aliases && find_in(a.module_aliases))) return nullptr;
    }

    // Rung 3: a name the file imports by name never falls through.
    if (const Binding* b = binding()) {
      std::string want = b->path + "::" + b->name;
      if (const SymbolId* hit = look.first_untagged_equal(by_name, b->name, want)) return hit;
      if (have_classes)
        if (const SymbolId* hit = look.first_untagged_equal(*classes, b->name, want)) return hit;
      return nullptr;
    }

    // Rung 4: same file, then the one candidate of the project (of the
    // caller's language family).
    const bool shared = a.language_facts
                            ? a.language_facts->shared_namespace
                            : files_tables().shared_namespace_langs.count(std::string(language)) > 0;
    const bool any_fn = by_name.contains(name);
    const bool any_cls = classes && classes->contains(name);
    // A name whose list holds an id that a bare call may not take has its
    // candidates from a plain scan that leaves such ids out.
    struct Candidates {
      const std::vector<SymbolId>* scan = nullptr;  // null: the indexed lookups serve
      const SymbolId* same = nullptr;
      NameTable::FamilyCount family;
    };
    auto candidates_in = [&](const NameTable& t, char table) {
      Candidates c;
      if (!filters) return c;
      const std::vector<SymbolId>* list = t.find(name);
      auto has = [&] {
        for (const SymbolId& id : *list)
          if (maybe_unnamable(id)) return true;
        return false;
      };
      bool scan;
      if (!a.memo) {
        scan = has();
      } else {
        std::string key(1, table);
        key.append(callee);
        auto it = a.memo->has_unnamable.find(key);
        if (it == a.memo->has_unnamable.end()) it = a.memo->has_unnamable.emplace(std::move(key), has()).first;
        scan = it->second;
      }
      if (!scan) return c;
      c.scan = list;
      for (const SymbolId& id : *list) {
        if (unnamable(id)) continue;
        if (!c.same && id_in_file(id, file)) c.same = &id;
        if (family_of_id(id) != family) continue;
        if (c.family.count == 0) c.family.first = &id;
        else if (c.family.count == 1) c.family.second = &id;
        ++c.family.count;
      }
      return c;
    };
    const Candidates fn_scan = any_fn ? candidates_in(by_name, 'f') : Candidates{};
    const Candidates cls_scan = any_cls ? candidates_in(*classes, 'c') : Candidates{};
    const SymbolId* same_fn =
        fn_scan.scan ? fn_scan.same : any_fn ? look.first_in_file(by_name, name, file_probe) : nullptr;
    const SymbolId* same_cls =
        cls_scan.scan ? cls_scan.same : any_cls ? look.first_in_file(*classes, name, file_probe) : nullptr;
    if (same_fn && same_cls) {
      if (!shared) return same_fn;
      report(*same_fn);
      report(*same_cls);
      return nullptr;
    }
    if (same_fn) return same_fn;
    if (same_cls) return same_cls;
    // A builtin the file neither defines nor imports is the builtin.
    if (a.builtins) {
      // The set's keys are strings: the probe reuses one buffer.
      thread_local std::string probe;
      probe.assign(callee);
      if (a.builtins->count(probe)) return nullptr;
    }
    const NameTable::FamilyCount fns = fn_scan.scan ? fn_scan.family
                                       : any_fn     ? look.in_family(by_name, name, family)
                                                    : NameTable::FamilyCount{};
    const NameTable::FamilyCount clss = cls_scan.scan ? cls_scan.family
                                        : any_cls     ? look.in_family(*classes, name, family)
                                                      : NameTable::FamilyCount{};
    const SymbolId* fn_hit = nullptr;
    const SymbolId* refused = nullptr;
    const SymbolId* cls_hit = nullptr;
    if (fns.count == 1) {
      const SymbolId& only = *fns.first;
      // A static function is seen by the files that include its own.
      if (a.static_ids && !a.static_ids->empty() && a.static_ids->contains(only) && !id_in_file(only, file) &&
          !(a.include_reach && a.include_reach->contains(file_of(only))))
        refused = &only;
      else
        fn_hit = &only;
    }
    if (clss.count == 1) cls_hit = clss.first;
    if (fn_hit && cls_hit) {
      if (!shared) return fn_hit;
      report(*fn_hit);
      report(*cls_hit);
      return nullptr;
    }
    if (fn_hit) return fn_hit;
    if (cls_hit) return cls_hit;
    if (a.ambiguous_out) {
      if (fns.count + clss.count > 1) {
        for (const NameTable* t : {&by_name, classes})
          if (t)
            if (const std::vector<SymbolId>* ids = t->find(name))
              for (const SymbolId& id : *ids)
                if (family_of_id(id) == family && !((t == &by_name ? fn_scan : cls_scan).scan && unnamable(id)))
                  report(id);
      } else if (refused) {
        report(*refused);
      }
    }
    return nullptr;
  }

  const string_view root = callee.substr(0, dot);
  const string_view member = callee.substr(dot + 1);

  // Rung 5: super.m() / base.m(): the bases only, never the class itself.
  // A rust super:: path names the parent module, never a base.
  if ((root == "super" || root == "base") && !member.empty() && a.class_ids && !in_rust) {
    const SymbolId* cls = scope.nearest_class();
    if (!cls) return nullptr;
    if (const auto* direct = bases.find(*cls))
      for (const SymbolId& b : *direct)
        if (const SymbolId* hit = chain(b, member)) return hit;
    return nullptr;
  }

  // Rung 6: self / cls / this / Self name the caller's own class.
  if (is_own_receiver(root)) {
    if (!parent_id || parent_id->empty()) return nullptr;
    auto sibling = [&] { return members.find(PairView(*parent_id, member)); };
    if (!a.class_ids) return sibling();
    const SymbolId* cls = scope.nearest_class();
    if (!cls) return sibling();
    const size_t fdot = member.find('.');
    if (fdot != string_view::npos && a.instance_of) {
      if (const auto* fields = a.instance_of->find(*cls))
        if (const auto* ivs = fields->find(member.substr(0, fdot)); ivs && !ivs->empty())
          if (const SymbolId* hit = chain(ivs->back().type, member.substr(fdot + 1))) return hit;
    }
    return chain(*cls, member);
  }

  // Rung 7: ruby instantiation and proc calls.
  if (in_ruby && have_classes) {
    if (callee.size() >= 4 && callee.substr(callee.size() - 4) == ".new") {
      string_view cname = callee.substr(0, callee.size() - 4);
      if (size_t d = cname.rfind('.'); d != string_view::npos) cname = cname.substr(d + 1);
      const SymbolId* target = nullptr;
      if (classes->contains(cname)) {
        target = look.first_in_file(*classes, cname, file_probe);
        if (!target) {
          NameTable::FamilyCount ruby = look.in_family(*classes, cname, family);
          if (ruby.count == 1 || (ruby.count > 1 && look.one_qualified_name(*classes, cname, family)))
            target = ruby.first;
        }
      }
      if (target) {
        const SymbolId* init = chain(*target, "initialize");
        return init ? init : target;
      }
    }
    if (member == "call")
      if (const SymbolId* hit = members.find(PairView(a.caller_id, root))) return hit;
  }

  // Rung 8: a variable the scope assigned a constructed class.
  if (a.instance_of && a.line) {
    if (const auto* vars = scope.vars())
      if (const auto* ivs = vars->find(root))
        for (const TypeInterval& iv : *ivs)
          if (iv.covers(*a.line)) {
            if (const SymbolId* hit = chain(iv.type, member)) return hit;
            break;
          }
  }

  // Rung 9: a class the file imports by name.
  if (a.name_bindings && !a.name_bindings->empty() && have_classes)
    if (const Binding* b = a.name_bindings->find(root)) {
      const SymbolId* only = nullptr;
      if (look.count_in_file(*classes, NameTable::Probe(b->name), NameTable::Probe(b->path), only) == 1)
        if (const SymbolId* hit = chain(*only, member)) return hit;
    }

  // Rung 10: a type or namespace name, unless the scope binds that name.
  if (have_classes && !member.empty() && !is_local(root)) {
    const NameTable::Probe root_name(root);
    if (classes->contains(root_name)) {
      const SymbolId* owner = look.first_in_file(*classes, root_name, file_probe);
      NameTable::FamilyCount cands{};
      if (!owner) {
        cands = look.in_family(*classes, root_name, family);
        if (cands.count == 1) owner = cands.first;
      }
      if (owner) {
        if (const SymbolId* hit = chain(*owner, member)) return hit;
      } else if (cands.count > 1 && a.ambiguous_out) {
        for (const SymbolId& hit : look.members_on_namesakes(*classes, root, member, family, raw_chain)) report(hit);
      }
    }
  }

  // Rung 11: a whole-module alias of one analysed file.
  if (!a.module_aliases || a.module_aliases->empty()) return nullptr;
  const size_t last = callee.rfind('.');
  const string_view module_path = callee.substr(0, last);
  const string_view fname = callee.substr(last + 1);
  const std::string* target = a.module_aliases->find(module_path);
  if (!target || target->empty()) return nullptr;
  const SymbolId* only = nullptr;
  const NameTable::Probe fname_probe(fname), target_probe(*target);
  if (look.count_in_file(by_name, fname_probe, target_probe, only) == 1) return only;
  if (!have_classes) return nullptr;
  if (look.count_in_file(*classes, fname_probe, target_probe, only) == 1) return only;
  return nullptr;
}

}  // namespace sorvo::cartograph2::resolution::ladder
