// Backward data flow into a function's parameters: the argument each proven
// (or dispatch) call site hands in, then the origins of every fed value.
#include <algorithm>

#include "colloquy/index/dataflow.h"
#include "colloquy/support/arg_binding.h"

namespace sorvo::colloquy::index {

namespace {

// Used when a parameter has no static feed, the target has no direct callers, and at least one
// feed came through a base method.
constexpr const char* kDispatchNote =
    "no proven DIRECT callers, but this overrides a base method -- the via_dispatch feeds above are the calls "
    "that can land here at runtime (execute_from + real_values confirms which do)";
constexpr const char* kNoCallersNote =
    "no proven callers -- an entry point, callback, or dynamically dispatched target: values enter from outside "
    "the static graph (execute_from + real_values is what sees them)";

// One argument expression handed to a parameter at one call site. The dispatch text is empty for a
// direct call and otherwise names the overridden base method; backflow tests it to tell the two
// kinds apart. The as text is filled only for arguments that matched no parameter.
struct Feed {
  Ref from;  // the caller's label (host text)
  std::string from_text, expr, at, as, dispatch;
  bool has_line = false;
  long long line = 0;
};

struct Caller {
  Ref from;
  std::string from_text, path, language;
};

// Prefers the node's own label and falls back to the tail of the id. An id that is not a node
// keeps an empty path.
Caller caller_of(const CodeIndex& ix, Id c) {
  Caller out;
  if (ix.is_node(c) && ix.nodes[static_cast<size_t>(c)].has_label) {
    out.from = ix.nodes[static_cast<size_t>(c)].label_obj;
    out.from_text = ix.nodes[static_cast<size_t>(c)].label;
  } else {
    out.from_text = std::string(tail_of(ix.text(c)));
    out.from = pstr(out.from_text);
  }
  if (ix.is_node(c)) out.path = ix.nodes[static_cast<size_t>(c)].path;
  if (PyObject* lang = ix.file_language.get(out.path)) out.language = utf8(lang);
  return out;
}

// Gives "pkg/a.py:12" when the site has a line, else the path alone.
std::string at_text(const Caller& c, const SiteRec& s) {
  return s.has_line ? c.path + ":" + std::to_string(s.line) : c.path;
}

// The via_dispatch key appears only for feeds through a base method, and the as key only when the
// caller asks for it, which backflow does for its unbound list.
Ref feed_to_py(const Feed& f, bool with_as) {
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("from"), f.from);
  dset(d.get(), SORVO_KEY("expr"), pstr(f.expr));
  dset(d.get(), SORVO_KEY("at"), pstr(f.at));
  if (!f.dispatch.empty()) dset(d.get(), SORVO_KEY("via_dispatch"), pstr(f.dispatch));
  if (with_as) dset(d.get(), SORVO_KEY("as"), pstr(f.as));
  return d;
}

// What bind_feeds collects. The feeds vector runs parallel to the parameter list, so the same
// index serves both.
struct Tier1 {
  std::vector<std::vector<Feed>> feeds;  // per parameter
  std::vector<Feed> unbound;             // the first 10
  std::vector<std::pair<size_t, long long>> defaulted;  // (parameter, count) in first-counted order
};

// Works in two passes. The first binds the arguments of direct call sites, and also gathers
// unmatched arguments and counts the sites that leave a parameter to its default. The second adds
// feeds from callers of the base methods that the target overrides, without touching those two
// tallies.
Tier1 bind_feeds(const CodeIndex& ix, FlowTables& ft, Id target, const std::vector<std::string>& params,
                 PyObject* defaults) {
  Tier1 t;
  t.feeds.resize(params.size());
  auto index_of = [&](const std::string& n) -> long {
    for (size_t i = 0; i < params.size(); ++i)
      if (params[i] == n) return static_cast<long>(i);
    return -1;
  };
  // Settled once before the sites are visited. If defaults is missing or not a dict, no parameter
  // has one and nothing is ever counted as defaulted.
  std::vector<bool> has_default(params.size());
  if (defaults && PyDict_Check(defaults))
    for (size_t i = 0; i < params.size(); ++i) has_default[i] = dget(defaults, pstr(params[i]).get()) != nullptr;

  for (Id c : ix.callers_of.get(target)) {
    Caller cr = caller_of(ix, c);
    for (const SiteRec& s : ft.sites(c, target)) {
      std::string at = at_text(cr, s);
      ArgBinder b(s.args, params, cr.language);
      std::vector<bool> bound(params.size());
      bool spread = false;
      while (auto pair = b.next()) {
        // A "*" pair marks a spread argument. It may fill parameters that cannot be told from the
        // call text, so this site is left out of the default counts below.
        if (pair->first == "*") spread = true;
        long i = index_of(pair->first);
        // Only the expression is moved out of the pair, as its name is still read below for an
        // unbound entry.
        Feed f{cr.from, cr.from_text, std::move(pair->second), at, {}, {}, s.has_line, s.line};
        if (i >= 0) {
          bound[static_cast<size_t>(i)] = true;
          t.feeds[static_cast<size_t>(i)].push_back(std::move(f));
        } else if (t.unbound.size() < 10) {
          f.as = pair->first;
          t.unbound.push_back(std::move(f));
        }
      }
      if (spread) continue;
      for (size_t i = 0; i < params.size(); ++i) {
        // For parameters a and b, where b has a default, the call f(x) binds a and adds one to the
        // count of b. A parameter that is neither bound nor defaulted is not counted here.
        if (bound[i] || !has_default[i]) continue;
        // A linear search over a vector keeps the entries in first-counted order, which a map
        // sorted by key would lose.
        auto it = std::find_if(t.defaulted.begin(), t.defaulted.end(), [&](auto& p) { return p.first == i; });
        if (it == t.defaulted.end()) t.defaulted.emplace_back(i, 1);
        else ++it->second;
      }
    }
  }
  for (Id base : ix.dispatch_bases_of.get(target)) {
    std::string via(tail_of(ix.text(base)));
    for (Id c : ix.callers_of.get(base)) {
      Caller cr = caller_of(ix, c);
      for (const SiteRec& s : ft.sites(c, base)) {
        // The site calls the base, but its arguments are bound against the target's parameters,
        // since the target is what may run.
        ArgBinder b(s.args, params, cr.language);
        while (auto pair = b.next()) {
          long i = index_of(pair->first);
          // Arguments that match none of the target's parameters are dropped here, not listed as
          // unbound.
          if (i < 0) continue;
          t.feeds[static_cast<size_t>(i)].push_back(
              Feed{cr.from, cr.from_text, std::move(pair->second), at_text(cr, s), {}, via, s.has_line, s.line});
        }
      }
    }
  }
  return t;
}

// Parameters without feeds are left out of the map, so an absent key means that no argument was
// found. Expects t.feeds to be sized to params, as bind_feeds does.
Ref feeds_map(const std::vector<std::string>& params, const Tier1& t) {
  Ref feeds = new_dict();
  for (size_t i = 0; i < params.size(); ++i) {
    if (t.feeds[i].empty()) continue;
    Ref l = new_list();
    for (const Feed& f : t.feeds[i]) lappend(l.get(), feed_to_py(f, false));
    dset(feeds.get(), pstr(params[i]).get(), l);
  }
  return feeds;
}

// The caller scope of a feed: the first caller of the target with its label.
Scope feed_scope(const CodeIndex& ix, Id target, const Feed& f) {
  for (Id c : ix.callers_of.get(target)) {
    const std::string& id = ix.text(c);
    bool label = ix.is_node(c) && ix.nodes[static_cast<size_t>(c)].has_label &&
                 ix.nodes[static_cast<size_t>(c)].label == f.from_text;
    // The suffix test covers callers without a label, whose feed text is the tail of their id:
    // "run" matches "a.py::run" but not "a.py::rerun", because the "::" is part of the suffix.
    std::string suffix = "::" + f.from_text;
    bool tail = id.size() >= suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (label || tail) return make_scope(ix, id);
  }
  return null_scope();
}

// Folds a missing record and an empty list into one null result, so callers need a single test.
const std::vector<std::string>* params_of(FlowTables& ft, const CodeIndex& ix, Id id) {
  const auto* p = ft.params(id);
  return p && !p->empty() ? p : nullptr;
}

// The short form of backflow: feeds only, with no origins or notes. Returns an empty Ref when the
// function has no parameters.
Ref parameter_feeds(const CodeIndex& ix, Id id) {
  FlowTables& ft = flow_tables(ix);
  const std::vector<std::string>* params = params_of(ft, ix, id);
  if (!params) return Ref();
  PyObject* defaults = dget(ix.nodes[static_cast<size_t>(id)].obj.get(), SORVO_KEY("param_defaults"));
  return feeds_map(*params, bind_feeds(ix, ft, id, *params, defaults));
}

// The comma expression installs parameter_feeds as the profile_feeds hook during static
// initialisation; the constant exists only to run that assignment.
const bool kHooked = (profile_feeds = parameter_feeds, true);

}  // namespace

Ref backflow(const CodeIndex& ix, PyObject* name) {
  Id id;
  Ref target = resolve_one(ix, name, &id);
  if (!target) return no_match(name);
  // A record that came without an id names no single node to analyse, so it is passed back as the
  // answer.
  if (id == kNoId) return target;
  FlowTables& ft = flow_tables(ix);
  const std::vector<std::string>* params = params_of(ft, ix, id);
  if (!params) {
    Ref d = new_dict();
    dset(d.get(), SORVO_KEY("target"), target);
    dset(d.get(), SORVO_KEY("note"), pstr("no parameters recorded -- nothing flows in, or not a function"));
    return d;
  }
  const Node& node = ix.nodes[static_cast<size_t>(id)];
  PyObject* defaults = dget(node.obj.get(), SORVO_KEY("param_defaults"));
  Tier1 t = bind_feeds(ix, ft, id, *params, defaults);

  Ref out = new_dict();
  dset(out.get(), SORVO_KEY("target"), target);
  dset(out.get(), SORVO_KEY("parameters"), dget(node.obj.get(), SORVO_KEY("parameters")));
  dset(out.get(), SORVO_KEY("feeds"), feeds_map(*params, t));
  if (!t.defaulted.empty()) {
    Ref d = new_dict();
    for (auto [i, count] : t.defaulted) {
      Ref rec = new_dict();
      // Entries exist only if bind_feeds saw a defaults dict holding this parameter, so the lookup
      // has a value to find.
      dset(rec.get(), SORVO_KEY("value"), dget(defaults, pstr((*params)[i]).get()));
      dset(rec.get(), SORVO_KEY("call_sites"), pint(count));
      dset(d.get(), pstr((*params)[i]).get(), rec);
    }
    dset(out.get(), SORVO_KEY("defaulted"), d);
  }
  Ref unfed = new_list();
  bool any_dispatch = false;
  for (size_t i = 0; i < params->size(); ++i) {
    for (const Feed& f : t.feeds[i]) any_dispatch = any_dispatch || !f.dispatch.empty();
    bool counted = std::any_of(t.defaulted.begin(), t.defaulted.end(), [&](auto& p) { return p.first == i; });
    // A parameter is unfed only if no argument reached it and no call site was counted as using
    // its default.
    if (t.feeds[i].empty() && !counted) lappend(unfed.get(), pstr((*params)[i]));
  }
  if (PyList_GET_SIZE(unfed.get())) dset(out.get(), SORVO_KEY("no_static_feed"), unfed);
  if (!t.unbound.empty()) {
    Ref l = new_list();
    for (const Feed& f : t.unbound) lappend(l.get(), feed_to_py(f, true));
    dset(out.get(), SORVO_KEY("unbound"), l);
  }

  Ref origins = new_dict();
  for (size_t i = 0; i < params->size(); ++i) {
    // The collector is new for each parameter, so the limit of 8 findings applies to each one
    // separately.
    DistinctFindings found{8, {}};
    for (const Feed& f : t.feeds[i]) {
      // Dispatch feeds get no origins: feed_scope searches the target's direct callers, and these
      // callers belong to a base method.
      if (!f.dispatch.empty()) continue;
      if (found.full()) break;
      Walk w(ix, [&](Finding&& g) {
        found.add(std::move(g));
        // Returning false tells the walk to stop once the collector is full; the check above then
        // skips the remaining feeds.
        return !found.full();
      });
      // Starts the trail with the call itself, for example "load(path)" for caller load and
      // expression path.
      Via via = via_push(nullptr, f.from_text + "(" + f.expr + ")");
      origins_of_expr(w, f.expr, feed_scope(ix, id, f), f.has_line ? f.line : kLineAfterAll, kWalkDepth, via);
    }
    if (!found.items.empty()) dset(origins.get(), pstr((*params)[i]).get(), findings_to_py(found.items));
  }
  if (PyDict_Size(origins.get())) dset(out.get(), SORVO_KEY("origins"), origins);
  // The note needs both an unfed parameter and a target with no entry among the called functions;
  // the dispatch feeds then choose the wording.
  if (PyList_GET_SIZE(unfed.get()) && !ix.callers_of.has(id))
    dset(out.get(), SORVO_KEY("note"), pstr(any_dispatch ? kDispatchNote : kNoCallersNote));
  return out;
}

}  // namespace sorvo::colloquy::index
