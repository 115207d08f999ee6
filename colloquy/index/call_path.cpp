// The shortest chain of proven calls between two symbols: forward, then
// reverse, then through shared neighbours, with each hop's sites and binds.
#include <deque>

#include "basefacts/args_split.h"
#include "colloquy/index/dataflow.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// Breadth-first search over node ids; neighbours without a node (stale
// edges) are never entered. `undirected`: callees, then callers.
std::vector<Id> bfs(const CodeIndex& ix, Id src, Id dst, bool undirected) {
  // One array is both the visited set and the way back: kNoId - 1 means unseen, kNoId marks the
  // start, and another value is the node it was reached from. Both src and dst must be node ids,
  // since they index it directly.
  std::vector<Id> parent(ix.nodes.size(), kNoId - 1);  // kNoId - 1: not seen
  parent[static_cast<size_t>(src)] = kNoId;
  std::deque<Id> queue{src};
  auto visit = [&](Id from, const std::vector<int32_t>& next) {
    for (Id n : next) {
      // Only the first discovery sets a parent, which is what makes the chain a shortest one.
      if (!ix.is_node(n) || parent[static_cast<size_t>(n)] != kNoId - 1) continue;
      parent[static_cast<size_t>(n)] = from;
      queue.push_back(n);
    }
  };
  while (!queue.empty()) {
    Id cur = queue.front();
    queue.pop_front();
    if (cur == dst) break;
    visit(cur, ix.callees_of.get(cur));
    if (undirected) visit(cur, ix.callers_of.get(cur));
  }
  // An empty result means unreachable. When src equals dst the chain has that one node, so callers
  // can tell the two apart.
  if (parent[static_cast<size_t>(dst)] == kNoId - 1) return {};
  std::vector<Id> chain;
  for (Id at = dst; at != kNoId; at = parent[static_cast<size_t>(at)]) chain.push_back(at);
  return {chain.rbegin(), chain.rend()};
}

// Describes one step of the chain: both ends, the recorded call sites, and, where the counts allow
// it, which argument text lands on which parameter.
Ref hop(const CodeIndex& ix, Id a, Id b) {
  Ref h = new_dict();
  dset(h.get(), SORVO_KEY("from"), brief(ix, a));
  dset(h.get(), SORVO_KEY("to"), brief(ix, b));
  Ref calls = new_list();
  PyObject* sites = ix.sites_of(a, b);
  PyObject* first_args = nullptr;
  bool any_site = false;
  if (sites && PyList_Check(sites))
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sites); ++i) {
      PyObject* s = PyList_GET_ITEM(sites, i);
      PyObject* line = dget(s, SORVO_KEY("line"));
      PyObject* args = dget(s, SORVO_KEY("args"));
      long long n;
      Ref rec = new_dict();
      dset(rec.get(), SORVO_KEY("line"), line && as_int(line, n) ? line : Py_None);
      bool text = args && PyUnicode_Check(args);
      dset(rec.get(), SORVO_KEY("args"), text ? Ref::borrow(args) : pstr(""));
      // Only the first site feeds the binds; the later ones are just listed.
      if (!any_site) first_args = text ? args : nullptr;
      any_site = true;
      lappend(calls.get(), rec);
    }
  dset(h.get(), SORVO_KEY("calls"), calls);
  PyObject* params = dget(ix.nodes[static_cast<size_t>(b)].obj.get(), SORVO_KEY("parameters"));
  if (!any_site || !params || !PyList_Check(params)) return h;
  std::vector<std::string> args = basefacts::split_top_level_args(utf8(first_args));
  Py_ssize_t skip = 0;
  if (PyList_GET_SIZE(params) > 0) {
    std::string p0 = utf8(PyList_GET_ITEM(params, 0));
    // Cuts off a default value before comparing. An npos from find keeps the whole text.
    std::string_view head = text::strip(std::string_view(p0).substr(0, p0.find('=')));
    if (head == "self" || head == "cls") skip = 1;
  }
  Py_ssize_t nparams = PyList_GET_SIZE(params) - skip;
  // More arguments than parameters gives no binds at all, while fewer leaves the rest unbound. For
  // parameters self, a, b and the arguments "x", skip is 1, nparams is 2, and the binds hold only
  // a with x.
  if (args.empty() || static_cast<Py_ssize_t>(args.size()) > nparams) return h;
  Ref binds = new_dict();
  for (size_t i = 0; i < args.size(); ++i)
    dset(binds.get(), PyList_GET_ITEM(params, skip + static_cast<Py_ssize_t>(i)), pstr(args[i]));
  dset(h.get(), SORVO_KEY("binds"), binds);
  return h;
}

// Moves the list of matches under a key that tells the caller which end was ambiguous.
Ref ambiguous_as(PyObject* amb, PyObject* key) {
  Ref d = new_dict();
  dset(d.get(), key, dget(amb, SORVO_KEY("ambiguous")));
  return d;
}

}  // namespace

// Each end is resolved before any search: a null result means no match, and kNoId with a record
// means several matches. The start is checked first, so its problem is reported when both ends
// have one.
Ref trace_path(const CodeIndex& ix, PyObject* from, PyObject* to) {
  Id s, g;
  Ref a = resolve_one(ix, from, &s);
  if (!a) return no_match(from);
  if (s == kNoId) return ambiguous_as(a.get(), SORVO_KEY("ambiguous_from"));
  Ref b = resolve_one(ix, to, &g);
  if (!b) return no_match(to);
  if (g == kNoId) return ambiguous_as(b.get(), SORVO_KEY("ambiguous_to"));
  const char* direction = "forward";
  std::vector<Id> chain = bfs(ix, s, g, false);
  if (chain.empty()) {
    // Searches from the target to the start, so path and hops then begin at the target and still
    // read from caller to callee.
    chain = bfs(ix, g, s, false);
    direction = "reverse";
  }
  if (chain.empty()) {
    chain = bfs(ix, s, g, true);
    direction = "undirected";
  }
  Ref out = new_dict();
  if (chain.empty()) {
    dset(out.get(), SORVO_KEY("path"), Py_None);
    dset(out.get(), SORVO_KEY("note"), pstr("no connecting call chain found"));
    return out;
  }
  Ref path = new_list(), hops = new_list();
  for (Id i : chain) lappend(path.get(), brief(ix, i));
  // In an undirected chain a step can run against the call. If s and g both call m, the chain is
  // s, m, g, and the hop from m to g has empty calls when no edge from m to g is recorded.
  for (size_t i = 0; i + 1 < chain.size(); ++i) lappend(hops.get(), hop(ix, chain[i], chain[i + 1]));
  dset(out.get(), SORVO_KEY("path"), path);
  dset(out.get(), SORVO_KEY("hops"), hops);
  dset(out.get(), SORVO_KEY("direction"), pstr(direction));
  if (std::string_view(direction) == "undirected")
    dset(out.get(), SORVO_KEY("note"), pstr("no directed call chain in either direction -- these are only CONNECTED "
                                            "(share intermediate calls), not a caller->callee flow"));
  return out;
}

}  // namespace sorvo::colloquy::index
