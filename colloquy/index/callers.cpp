// Callers (one hop, with dispatch notes and overrides) and the call tree (the
// transitive closure forward or reverse, capped).
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "colloquy/index/code_index.h"

namespace sorvo::colloquy::index {

namespace {

// Limits how many list entries are looked at, so entries without a node use up places and fewer
// rows may appear.
constexpr size_t kDispatchShown = 20;
// Applies to the visited map, which includes the start. A node is still added at size 250, making
// 251, so up to 250 nodes besides the start are reached.
constexpr size_t kTreeCap = 250;

std::string joined_tails(const CodeIndex& ix, const std::vector<Id>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out.append(tail_of(ix.text(ids[i])));
  }
  return out;
}

Ref error_record(std::string_view text) {
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("error"), pstr(text));
  return d;
}

using Adjacency = std::unordered_map<Id, std::vector<Id>>;

}  // namespace

// Keeps proven callers apart from those possible through dispatch on a base type, and explains the
// difference in notes. An ambiguous name returns the resolver's record unchanged.
Ref get_callers(const CodeIndex& ix, PyObject* name) {
  Id id;
  Ref target = resolve_one(ix, name, &id);
  if (!target) return no_match(name);
  if (id == kNoId) return target;
  Ref out = new_dict();
  dset(out.get(), SORVO_KEY("target"), target);
  Ref callers = new_list();
  // Edges can name callers that have no node; these are left out.
  for (Id c : ix.callers_of.get(id))
    if (ix.is_node(c)) lappend(callers.get(), brief(ix, c));
  dset(out.get(), SORVO_KEY("callers"), callers);

  const auto& bases = ix.dispatch_bases_of.get(id);
  std::vector<Id> hubs;
  for (Id b : bases)
    if (ix.hub_set.count(b)) hubs.push_back(b);
  std::string note;
  const auto& possible = ix.dispatch_callers_of.get(id);
  if (!possible.empty()) {
    // The set sorts the names and drops repeats, so several bases whose tails are equal are named
    // once.
    std::set<std::string_view> names;
    for (Id b : bases) names.insert(tail_of(ix.text(b)));
    std::string joined;
    for (std::string_view n : names) {
      if (!joined.empty()) joined += ", ";
      joined.append(n);
    }
    Ref rows = new_list();
    for (size_t i = 0; i < possible.size() && i < kDispatchShown; ++i)
      if (ix.is_node(possible[i])) lappend(rows.get(), brief(ix, possible[i]));
    dset(out.get(), SORVO_KEY("possible_callers_via_dispatch"), rows);
    note = "these call " + joined +
           " on a base type -- at runtime that can dispatch to this override, so treat them as callers for blast "
           "radius (possible, not proven)";
  }
  if (!hubs.empty()) {
    std::string hub = "NOT computed for " + joined_tails(ix, hubs) +
                      " -- too many callers/overrides to be individually meaningful (a framework-wide lifecycle "
                      "method); check its callers by hand if this specific override matters.";
    // Both notes can apply when one base is a hub and another is not, so they are joined rather
    // than one replacing the other.
    note = note.empty() ? hub : note + " " + hub;
  }
  if (!note.empty()) dset(out.get(), SORVO_KEY("dispatch_note"), pstr(note));
  const auto& overrides = ix.overridden_by.get(id);
  if (!overrides.empty()) {
    Ref rows = new_list();
    for (size_t i = 0; i < overrides.size() && i < kDispatchShown; ++i)
      if (ix.is_node(overrides[i])) lappend(rows.get(), brief(ix, overrides[i]));
    dset(out.get(), SORVO_KEY("overridden_by"), rows);
    dset(out.get(), SORVO_KEY("override_note"),
         pstr("subclasses override this -- the callers above may dispatch to those overrides at runtime instead of "
              "this body"));
  }
  return out;
}

// Walks outward from the symbol in two passes, first over proven calls only and then, if asked
// for, over candidate and dispatch edges too. The name is resolved before the direction is
// checked, so a bad name is reported first.
Ref call_tree(const CodeIndex& ix, PyObject* name, PyObject* direction, bool include_candidates) {
  Id id;
  Ref target = resolve_one(ix, name, &id);
  if (!target) return no_match(name);
  if (id == kNoId) return target;
  std::string dir;
  if (!name_text(direction, dir) || (dir != "forward" && dir != "reverse"))
    return error_record("direction must be 'forward' (callees) or 'reverse' (callers)");
  bool forward = dir == "forward";
  const IdLists& proven = forward ? ix.callees_of : ix.callers_of;

  // Stays empty unless candidates are asked for and exist, and being empty is what later skips the
  // second pass.
  Adjacency cand;
  if (include_candidates) {
    auto add = [&](Id k, const std::vector<Id>& l) {
      auto& v = cand[k];
      v.insert(v.end(), l.begin(), l.end());
    };
    if (forward) {
      // Forward edges come from the candidate records themselves; the reverse case below uses the
      // table already turned round.
      for (const CandEdge& e : ix.cands) add(e.caller, e.candidates);
      for (Id k : ix.dispatch_callees_of.keys) add(k, ix.dispatch_callees_of.get(k));
    } else {
      for (Id k : ix.candidate_callers_of.keys) add(k, ix.candidate_callers_of.get(k));
      for (Id k : ix.dispatch_callers_of.keys) add(k, ix.dispatch_callers_of.get(k));
    }
  }
  auto cand_of = [&](Id k) -> const std::vector<Id>& {
    // Static, because the lambda returns a reference that must outlive the call.
    static const std::vector<Id> none;
    auto it = cand.find(k);
    return it == cand.end() ? none : it->second;
  };

  // Doubles as the visited set. An id keeps the depth of its first discovery, and the start sits
  // at 0, so cycles end there.
  std::unordered_map<Id, long long> depth{{id, 0}};
  std::vector<Id> depth_order{id};
  std::vector<Id> order;
  bool truncated = false;
  // Expands from everything reached so far and returns only what this pass added.
  auto pass = [&](bool with_cand) {
    std::vector<Id> found;
    // A copy, since depth_order grows inside the loop.
    std::vector<Id> queue(depth_order);
    for (size_t head = 0; head < queue.size(); ++head) {
      Id cur = queue[head];
      long long d = depth[cur];
      // Map 0 is the proven edges and map 1 the candidates. The second pass follows both, so
      // proven calls beyond a candidate are found too.
      for (int map = 0; map < (with_cand ? 2 : 1); ++map) {
        const std::vector<Id>& next = map == 0 ? proven.get(cur) : cand_of(cur);
        for (Id nb : next) {
          if (depth.count(nb)) continue;
          // Tested after the visited check, so truncated is set only when an unseen neighbour
          // really had to be dropped.
          if (depth.size() > kTreeCap) {
            truncated = true;
            continue;
          }
          depth.emplace(nb, d + 1);
          depth_order.push_back(nb);
          order.push_back(nb);
          found.push_back(nb);
          queue.push_back(nb);
        }
      }
    }
    return found;
  };
  // The proven pass goes first, so a node reachable both ways is not marked as a candidate. Nodes
  // added by the second pass all get the mark, even when their last step is a proven call.
  pass(false);
  std::vector<Id> via;
  if (!cand.empty()) via = pass(true);
  std::unordered_set<Id> via_set(via.begin(), via.end());

  Ref reached = new_list();
  long long max_depth = 0;
  for (Id n : order) {
    // Counted before the node check, so ids without a node affect max_depth though they get no
    // row.
    max_depth = std::max(max_depth, depth[n]);
    if (!ix.is_node(n)) continue;
    Ref row = brief(ix, n);
    dset(row.get(), SORVO_KEY("depth"), pint(depth[n]));
    // Asks whether edges lead on at all, not whether they lead to something new: a node whose only
    // callee was already reached is no leaf.
    bool onward = !proven.get(n).empty() || (!cand.empty() && !cand_of(n).empty());
    if (!onward) dset(row.get(), SORVO_KEY("leaf"), Py_True);
    if (via_set.count(n)) dset(row.get(), SORVO_KEY("via"), pstr("candidate"));
    lappend(reached.get(), row);
  }
  Ref out = new_dict();
  dset(out.get(), SORVO_KEY("target"), target);
  dset(out.get(), SORVO_KEY("direction"), direction);
  // Counts the rows, so neither the start nor ids without a node are included.
  dset(out.get(), SORVO_KEY("count"), pint(PyList_GET_SIZE(reached.get())));
  dset(out.get(), SORVO_KEY("max_depth"), pint(max_depth));
  dset(out.get(), SORVO_KEY("reached"), reached);
  if (truncated) {
    dset(out.get(), SORVO_KEY("truncated"), Py_True);
    dset(out.get(), SORVO_KEY("note"), pstr("stopped at " + std::to_string(kTreeCap) + " nodes -- the real closure is larger"));
  } else if (PyList_GET_SIZE(reached.get()) == 0) {
    dset(out.get(), SORVO_KEY("note"),
         pstr(forward ? "nothing here calls out to in-repo code (a sink)"
                      : "nothing in-repo calls this (an entry point / dead code)"));
  }
  return out;
}

}  // namespace sorvo::colloquy::index
