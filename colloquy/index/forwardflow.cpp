// Forward data flow: the variables that catch a function's return value at
// its call sites, each followed to where it lands.
#include "cartograph2/declarations/uid_tags.h"
#include "colloquy/index/dataflow.h"
#include "colloquy/support/arg_binding.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// Follows a function's result from its call sites to the places it ends up. forwardflow takes each
// recorded site, asks receiver_at which variable is defined there, and starts sinks_of_name from
// that variable. That walk reports arguments, external calls, aliases, field writes and returns,
// and calls itself for the next name with one less depth. The Walk carries the seen keys, the stop
// flag and the sink through the recursion. A missing line reads as -1, below any start line used
// here.
long long or_minus(bool has, long long line) { return has ? line : -1; }

const re::Regex& return_re() {
  static const re::Regex r("\\s*return\\b");
  return r;
}

// Falls back to the tail of the id when the node has no label.
std::string label_of(const CodeIndex& ix, Id c) {
  if (ix.is_node(c) && ix.nodes[static_cast<size_t>(c)].has_label) return ix.nodes[static_cast<size_t>(c)].label;
  return std::string(tail_of(ix.text(c)));
}

}  // namespace

std::optional<std::string> receiver_at(const CodeIndex& ix, const std::string& caller, std::string_view callee, bool has_line,
                                       long long line) {
  FlowTables& ft = flow_tables(ix);
  std::string name = cartograph2::strip_uid_tags(tail_of(callee));
  const ScopeDefs* sd = ft.defs(caller);
  if (!sd) return std::nullopt;
  for (const NameDefs& nd : sd->names())
    for (const DefEntry& d : nd.entries)
      if (d.has_line == has_line && (!has_line || d.line == line) && d.rhs.find(name) != std::string::npos)
        return nd.name;
  return std::nullopt;
}

void sinks_of_name(Walk& w, std::string_view name_v, const Scope& scope, long long line, int depth, const Via& via) {
  if (w.stopped) return;
  DepthGuard::Enter enter(w.guard);
  std::string name(name_v);
  // The key has scope and name but no line, so meeting the same name again in the same scope is a
  // cycle even further down. It is tested before the depth, so a loop at the last level reports as
  // a cycle.
  SeenKey key{false, scope.null, scope.text, name};
  if (w.has(key)) return w.emit(make_finding("cycle", name, via));
  if (depth <= 0) return w.emit(make_finding("depth_cap", name, via));
  SeenPush push(w, std::move(key));
  const CodeIndex& ix = w.ix;
  FlowTables& ft = w.ft;
  bool found = false;
  // Notes that something was reported, which holds back the closing "leaf" finding.
  auto emit = [&](Finding f) {
    found = true;
    w.emit(std::move(f));
  };
  std::string own_tail(tail_of(scope.text));
  Id sid = scope.null ? kNoId : scope.id;

  // Calls to resolved callees.
  if (sid != kNoId)
    for (Id callee : ix.callees_of.get(sid)) {
      if (w.stopped) return;
      std::vector<std::string> cparams;
      if (const auto* ps = ft.params(callee))
        for (const std::string& p : *ps) cparams.push_back(param_name(p));
      const std::string& cid = ix.text(callee);
      for (const SiteRec& s : ft.sites(sid, callee)) {
        if (w.stopped) return;
        // A call on the start line itself counts. A site without a line is dropped even for start
        // 0, as -1 lies below it.
        if (or_minus(s.has_line, s.line) < line || !holds_word(s.args, name)) continue;
        std::optional<std::string> landing;
        ArgBinder b(s.args, cparams, "");
        // Stops at the first bound argument that mentions the name, so a name passed twice in one
        // call is followed into one parameter.
        while (auto pair = b.next())
          if (holds_word(pair->second, name)) {
            landing = std::move(pair->first);
            break;
          }
        Via nv = via_push(via, name + " -> " + std::string(tail_of(cid)) + "(...) @ " + own_tail + ":" +
                                   line_text(s.has_line, s.line));
        if (landing && !landing->empty()) {
          emit(make_finding("into_param", "param " + *landing + " of " + cid, nv));
          sinks_of_name(w, *landing, make_scope(ix, cid), 0, depth - 1, nv);
        } else {
          emit(make_finding("into_call", "an argument to " + cid, nv));
        }
      }
    }

  // Unresolved calls.
  if (!scope.null) {
    // The path ends here: an unresolved call has no body to walk into.
    if (const auto* ext = ft.ext(scope.text))
      for (const ExtCallRec& e : *ext)
        if (or_minus(e.has_line, e.line) >= line && holds_word(e.args, name))
          emit(make_finding("into_external", "an argument to " + e.name + "(...)",
                    via_push(via, name + " -> " + e.name + "(...) @ line " + line_text(e.has_line, e.line))));
  }

  // Aliases.
  if (const ScopeDefs* sd = scope.null ? nullptr : ft.defs(scope.text))
    for (const NameDefs& nd : sd->names())
      for (const DefEntry& d : nd.entries) {
        if (w.stopped) return;
        // Must lie strictly after the start line, or the definition that began the walk could
        // match itself. The blanked text keeps "y = f(x)" from counting as an alias of x, since it
        // reads "f()", while "y = x + 1" counts.
        if (or_minus(d.has_line, d.line) <= line || !holds_word(d.blanked, name)) continue;
        Via nv = via_push(via, nd.name + " = " + d.rhs + " (line " + line_text(d.has_line, d.line) + ")");
        emit(make_finding("assigned", nd.name + " = " + d.rhs, nv));
        // Goes on from the alias's own line, so earlier uses of that variable are not reported.
        sinks_of_name(w, nd.name, scope, d.line, depth - 1, nv);
      }

  // Field writes of the enclosing class made by this scope.
  Id container = sid == kNoId ? kNoId : enclosing_container(ix, sid);
  if (container != kNoId)
    if (const ScopeDefs* cd = ft.defs(ix.text(container))) {
      std::string ctail(tail_of(ix.text(container)));
      // The class's definitions record which method wrote them; those of other methods are passed
      // over. Fields are reported but not followed to their readers.
      for (const NameDefs& nd : cd->names())
        for (const DefEntry& d : nd.entries)
          if (d.has_scope && d.scope == own_tail && or_minus(d.has_line, d.line) >= line && holds_word(d.blanked, name))
            emit(make_finding("into_field", ctail + "." + nd.name, via_push(via, ctail + "." + nd.name + " = " + d.rhs)));
    }

  // Returned: the first return line from here that holds the name, then the
  // variables that catch the scope's return in its callers.
  if (!scope.null) {
    if (const auto* fl = ft.flow(scope.text))
      for (const FlowLineRec& r : *fl) {
        if (or_minus(r.has_line, r.line) < line || !return_re().match(r.text) || !holds_word(r.text, name)) continue;
        emit(make_finding("returned", "returned by " + own_tail, via_push(via, std::string(text::strip(r.text)))));
        const auto& callers = ix.callers_of.get(sid);
        // At most four callers with two sites each, so one return opens no more than eight
        // branches.
        for (size_t ci = 0; ci < callers.size() && ci < 4; ++ci) {
          const auto& sites = ft.sites(callers[ci], sid);
          for (size_t si = 0; si < sites.size() && si < 2; ++si) {
            if (w.stopped) return;
            const SiteRec& s = sites[si];
            auto recv = receiver_at(ix, ix.text(callers[ci]), scope.text, s.has_line, s.line);
            // A result used inline has no variable to follow.
            if (!recv || recv->empty()) continue;
            const std::string& caller = ix.text(callers[ci]);
            Via nv = via_push(via, "return of " + own_tail + " -> " + *recv + " @ " + std::string(tail_of(caller)) +
                                       ":" + line_text(s.has_line, s.line));
            sinks_of_name(w, *recv, make_scope(ix, caller), s.has_line ? s.line : 0, depth - 1, nv);
            found = true;
          }
        }
        // The callers are the same whichever return line matched, so a second one would repeat
        // their walks.
        break;
      }
  }
  if (!found) w.emit(make_finding("leaf", name, via, "not passed on, stored, or returned that static can follow"));
}

Ref forwardflow(const CodeIndex& ix, PyObject* name) {
  Id id;
  Ref target = resolve_one(ix, name, &id);
  if (!target) return no_match(name);
  if (id == kNoId) return target;
  const auto& callers = ix.callers_of.get(id);
  // Kept apart from the "used inline" note below, which needs callers that do not catch the
  // result.
  if (callers.empty()) {
    Ref d = new_dict();
    dset(d.get(), SORVO_KEY("target"), target);
    dset(d.get(), SORVO_KEY("note"), pstr("no proven callers -- the return goes nowhere the static graph sees (an "
                                          "entry point, or only dynamic/untraced callers)"));
    return d;
  }
  FlowTables& ft = flow_tables(ix);
  std::string target_label = utf8(dget(target.get(), SORVO_KEY("label")));
  Ref consumers = new_list();
  // Holds ten distinct findings, shared by the walks of all call sites.
  DistinctFindings sinks{10, {}};
  bool caught = false;
  for (Id c : callers) {
    std::string in = label_of(ix, c);
    std::string path = ix.is_node(c) ? ix.nodes[static_cast<size_t>(c)].path : std::string();
    for (const SiteRec& s : ft.sites(c, id)) {
      Ref rec = new_dict();
      dset(rec.get(), SORVO_KEY("in"), pstr(in));
      dset(rec.get(), SORVO_KEY("at"), pstr(s.has_line ? path + ":" + std::to_string(s.line) : path));
      auto recv = receiver_at(ix, ix.text(c), ix.text(id), s.has_line, s.line);
      bool into = recv && !recv->empty();
      if (into) dset(rec.get(), SORVO_KEY("into"), pstr(*recv));
      else dset(rec.get(), SORVO_KEY("inline"), Py_True);
      lappend(consumers.get(), rec);
      if (!into) continue;
      // Set before the full check, so the closing note stays right when no walk is started.
      caught = true;
      // Later sites still get their consumer record; just the walk is saved.
      if (sinks.full()) continue;
      // A new Walk for each site starts with no seen keys, so one site's path cannot look like a
      // cycle to the next. Returning false tells the walk to stop once the list is full.
      Walk w(ix, [&](Finding&& f) {
        sinks.add(std::move(f));
        return !sinks.full();
      });
      Via via = via_push(nullptr, *recv + " = " + target_label + "(...) @ " + in + ":" + line_text(s.has_line, s.line));
      // Starts at the call's line, so uses above it are left out; without a line it starts at 0.
      sinks_of_name(w, *recv, make_scope(ix, ix.text(c)), s.has_line ? s.line : 0, kWalkDepth, via);
    }
  }
  Ref out = new_dict();
  dset(out.get(), SORVO_KEY("target"), target);
  dset(out.get(), SORVO_KEY("consumers"), consumers);
  if (!sinks.items.empty()) dset(out.get(), SORVO_KEY("sinks"), findings_to_py(sinks.items));
  if (!caught) dset(out.get(), SORVO_KEY("note"), pstr("return is only used inline at every caller (never caught in a variable)"));
  return out;
}

}  // namespace sorvo::colloquy::index
