// The class hierarchy of one type: bases, ancestry nearest first, and direct
// subclasses with the methods they redefine.
#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>

#include "colloquy/index/code_index.h"

namespace sorvo::colloquy::index {

// Walks base links breadth-first from one resolved class, pooling the method names of that class
// and its ancestors, then marks in each direct subclass the names found in that pool. The pool has
// to be complete before the subclass loop reads it. Method names are the labels of function
// children, returned sorted and without duplicates.
std::vector<std::string> method_names(const CodeIndex& ix, Id cls) {
  std::set<std::string> names;
  for (Id c : ix.children_of.get(cls)) {
    const Node& n = ix.nodes[static_cast<size_t>(c)];
    if (n.ui == Ui::Function && n.has_label) names.insert(n.label);
  }
  return {names.begin(), names.end()};
}

Ref get_hierarchy(const CodeIndex& ix, PyObject* name) {
  Id id;
  Ref target = resolve_one(ix, name, &id);
  if (!target) return no_match(name);
  // Without an id there is nothing to walk, so the caller gets what resolve_one returned.
  if (id == kNoId) return target;

  // Starting with the class itself in the set keeps an inheritance cycle from listing it among its
  // own ancestors.
  std::unordered_set<Id> seen{id};
  std::deque<Id> frontier(ix.bases_of.get(id).begin(), ix.bases_of.get(id).end());
  Ref ancestry = new_list();
  std::set<std::string> inherited;
  for (auto& m : method_names(ix, id)) inherited.insert(m);
  while (!frontier.empty()) {
    Id a = frontier.front();
    frontier.pop_front();
    // In a diamond, D(B, C) with both derived from A, A is queued twice but listed once.
    if (!seen.insert(a).second) continue;
    if (ix.is_node(a)) {
      lappend(ancestry.get(), brief(ix, a));
      for (auto& m : method_names(ix, a)) inherited.insert(m);
    }
    // Runs even when a is not a node; appending at the back keeps nearer levels first.
    const auto& up = ix.bases_of.get(a);
    frontier.insert(frontier.end(), up.begin(), up.end());
  }
  Ref subclasses = new_list();
  for (Id s : ix.subclasses_of.get(id)) {
    if (!ix.is_node(s)) continue;
    Ref row = brief(ix, s);
    Ref overrides = new_list();
    for (auto& m : method_names(ix, s))
      if (inherited.count(m)) lappend(overrides.get(), pstr(m));
    if (PyList_GET_SIZE(overrides.get())) dset(row.get(), SORVO_KEY("overrides"), overrides);
    if (ix.subclasses_of.has(s)) dset(row.get(), SORVO_KEY("has_subclasses"), Py_True);
    lappend(subclasses.get(), row);
  }
  Ref bases = new_list();
  for (Id b : ix.bases_of.get(id))
    if (ix.is_node(b)) lappend(bases.get(), brief(ix, b));
  Ref out = new_dict();
  dset(out.get(), SORVO_KEY("target"), target);
  dset(out.get(), SORVO_KEY("bases"), bases);
  dset(out.get(), SORVO_KEY("ancestry"), ancestry);
  dset(out.get(), SORVO_KEY("subclasses"), subclasses);
  if (PyList_GET_SIZE(bases.get()) == 0 && PyList_GET_SIZE(subclasses.get()) == 0)
    dset(out.get(), SORVO_KEY("note"),
         pstr("no resolved in-repo inheritance -- no base or subclass here (or not a class; check get_definition)"));
  return out;
}

}  // namespace sorvo::colloquy::index
