/*
 * Works out which calls to a base method may land in an override further down the class tree. The
 * first pass goes down from each class that has subclasses and pairs methods of the same label;
 * the second takes the callers of each overridden method and links them to its overrides, with one
 * candidate edge per caller. The second pass reads the override lists the first one fills, so
 * their order is fixed. Both write into the same CodeIndex, and a second run would add the
 * candidate edges again.
 */
#include "colloquy/index/overlay.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace sorvo::colloquy::index {

namespace {

constexpr std::array<std::string_view, 5> kCtorLabels{"constructor", "initialize", "new", "__new__", "__init__"};

// {label: method id} over a class's own methods, in first-label order; a later
// overload replaces the earlier one under its label.
using MethodTable = std::vector<std::pair<std::string_view, Id>>;

// The labels are views into the nodes of ix, so a table is valid only while those nodes stay
// unchanged.
MethodTable methods_of(const CodeIndex& ix, Id cls) {
  MethodTable t;
  const Node* cn = ix.is_node(cls) ? &ix.nodes[static_cast<size_t>(cls)] : nullptr;
  for (Id child : ix.children_of.get(cls)) {
    const Node& n = ix.nodes[static_cast<size_t>(child)];
    if (n.ui != Ui::Function || !n.has_label) continue;
    if (std::find(kCtorLabels.begin(), kCtorLabels.end(), n.label) != kCtorLabels.end()) continue;
    // Constructors are skipped both by the usual labels and by bearing the class's own name, since
    // creating an object names its class and is not dispatched.
    if (cn && cn->has_label && n.label == cn->label) continue;
    auto it = std::find_if(t.begin(), t.end(), [&](auto& e) { return e.first == n.label; });
    if (it == t.end()) t.emplace_back(n.label, child);
    else it->second = child;
  }
  return t;
}

Id lookup(const MethodTable& t, std::string_view label) {
  for (const auto& [l, id] : t)
    if (l == label) return id;
  return kNoId;
}

void override_walk(CodeIndex& ix) {
  std::vector<Id> classes = ix.subclasses_of.keys;
  for (Id cls : classes) {
    MethodTable base = methods_of(ix, cls);
    if (base.empty()) continue;
    // Starting with cls itself keeps a loop in the inheritance data from pairing a class with
    // itself; a subclass reached by two paths is handled once.
    std::unordered_set<Id> seen{cls};
    std::vector<Id> frontier(ix.subclasses_of.get(cls).begin(), ix.subclasses_of.get(cls).end());
    while (!frontier.empty()) {
      Id d = frontier.back();
      frontier.pop_back();
      if (!seen.insert(d).second) continue;
      const auto& subs = ix.subclasses_of.get(d);
      frontier.insert(frontier.end(), subs.begin(), subs.end());
      // Every generation is compared with the base directly. If A, B and C in a chain all define
      // run, the pairs are A-B, A-C and, when B is the base, B-C.
      for (const auto& [label, dm] : methods_of(ix, d)) {
        Id m = lookup(base, label);
        if (m == kNoId || m == dm) continue;
        ix.overridden_by.append(m, dm);
        ix.dispatch_bases_of.append(dm, m);
      }
    }
  }
}

Id group_of(const CodeIndex& ix, Id id) { return ix.is_node(id) ? ix.nodes[static_cast<size_t>(id)].group : kNoId; }

void fan_out(CodeIndex& ix) {
  for (Id m : std::vector<Id>(ix.overridden_by.keys)) {
    const auto& callers = ix.callers_of.get(m);
    if (callers.empty()) continue;
    const auto& overrides = ix.overridden_by.get(m);
    // Links grow with callers times overrides, so a method with more than 25 of either is only
    // noted as a hub; exactly 25 still gets its links.
    if (callers.size() > kDispatchHubMax || overrides.size() > kDispatchHubMax) {
      if (ix.hub_set.insert(m).second) ix.dispatch_hubs.push_back(m);
      continue;
    }
    std::unordered_set<Id> owners;
    for (Id o : overrides)
      if (ix.is_node(o)) owners.insert(ix.nodes[static_cast<size_t>(o)].group);
    // True for a caller that lives in a class holding one of the overrides, such as an override
    // calling the base method it replaces. Such a call is not spread to the overrides.
    auto owned = [&](Id c) {
      Id g = group_of(ix, c);
      return g != kNoId && owners.count(g);
    };
    Ref callee_name;
    if (ix.is_node(m) && ix.nodes[static_cast<size_t>(m)].has_label)
      callee_name = ix.nodes[static_cast<size_t>(m)].label_obj;
    else
      callee_name = pstr("");

    for (Id o : overrides) {
      const auto& already = ix.callers_of.get(o);
      for (Id c : callers) {
        // A caller already known to call the override directly gets no dispatch link, yet the
        // override stays among that caller's candidates below.
        if (c == o || owned(c) || std::find(already.begin(), already.end(), c) != already.end()) continue;
        ix.dispatch_callers_of.append_unique(o, c);
        ix.dispatch_callees_of.append_unique(c, o);
      }
    }
    for (Id c : callers) {
      if (owned(c)) continue;
      std::vector<Id> cands;
      for (Id o : overrides)
        if (o != c) cands.push_back(o);
      if (cands.empty()) continue;
      // Sorting by id text makes the order of candidates independent of how the ids were numbered.
      std::sort(cands.begin(), cands.end(), [&](Id a, Id b) { return ix.text(a) < ix.text(b); });
      CandEdge e;
      e.caller = c;
      e.candidates = cands;
      e.callee_name = callee_name;
      PyObject* sites = ix.sites_of(c, m);
      e.sites = sites ? Ref::borrow(sites) : new_list();
      Ref rec = new_dict();
      dset(rec.get(), SORVO_KEY("caller"), ix.id_str(c));
      dset(rec.get(), SORVO_KEY("callee_name"), callee_name);
      Ref cl = own(PyList_New(0));
      for (Id x : cands) lappend(cl.get(), ix.id_str(x));
      dset(rec.get(), SORVO_KEY("candidates"), cl);
      dset(rec.get(), SORVO_KEY("sites"), e.sites);
      e.obj = rec;
      lappend(ix.candidate_edges_obj.get(), rec);
      // The position is taken before the push at the end of the loop, so it is the index this edge
      // will have in cands.
      int32_t at = static_cast<int32_t>(ix.cands.size());
      ix.candidates_by_caller.append(c, at);
      for (Id x : cands) ix.candidate_callers_of.append(x, c);
      ix.cands.push_back(std::move(e));
    }
  }
}

}  // namespace

void run_overlay(CodeIndex& ix) {
  override_walk(ix);
  fan_out(ix);
}

}  // namespace sorvo::colloquy::index
