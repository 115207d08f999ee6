// External and unresolved call sites of a file, a scope or the whole
// repository, and which scopes a file-or-symbol query covers.
#include <algorithm>

#include "colloquy/index/code_index.h"

namespace sorvo::colloquy::index {

namespace {

// Lists the calls that leave the resolved graph as one host record, ordered by line. The query is
// first turned into scope ids: all scopes for an empty query, otherwise those scope_ids_for
// derives from the resolved target. The calls of those scopes become rows, which are sorted, cut
// to a cap for a whole-repository query and wrapped with a count and notes. A Row keeps the line
// and the unresolved flag beside the record, so sorting and the note need not read the host dict
// again.
struct Row {
  Ref rec;
  long long line;
  bool unresolved;
};

}  // namespace

// A module id covers the scopes of its file, a scope with calls of its own covers itself, and a
// scope without any stands for its function children.
std::vector<std::string> scope_ids_for(const CodeIndex& ix, std::string_view sid) {
  if (ends_with(sid, "::<module>")) {
    std::string_view path = sid.substr(0, sid.rfind("::"));
    std::vector<std::string> out;
    for (const ScopeCalls& sc : ix.ext)
      if (std::string_view(sc.scope).substr(0, sc.scope.find("::")) == path) out.push_back(sc.scope);
    std::sort(out.begin(), out.end());
    return out;
  }
  auto it = ix.ext_by_scope.find(std::string(sid));
  // A class whose methods make the calls lands here: its own list is empty, so the children's ids
  // are returned. Without function children the id itself is returned and the caller finds no
  // rows.
  if (it == ix.ext_by_scope.end() || ix.ext[it->second].calls.empty()) {
    std::vector<std::string> out;
    for (Id c : ix.children_of.get(ix.find_id(sid)))
      if (ix.nodes[static_cast<size_t>(c)].ui == Ui::Function) out.push_back(ix.text(c));
    if (!out.empty()) return out;
  }
  return {std::string(sid)};
}

Ref list_external_calls(const CodeIndex& ix, PyObject* name) {
  bool whole = !name || name == Py_None || (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) == 0);
  Ref target;
  Id id = kNoId;
  std::vector<std::string> scopes;
  if (whole) {
    for (const ScopeCalls& sc : ix.ext) scopes.push_back(sc.scope);
    std::sort(scopes.begin(), scopes.end());
  } else {
    target = resolve_one(ix, name, &id);
    if (!target) return no_match(name);
    // A target without a node id has no scope to search, so the resolver's record is itself the
    // answer.
    if (id == kNoId) return target;
    scopes = scope_ids_for(ix, ix.text(id));
  }
  // With a single scope the "in" field would repeat the target, so it is left out.
  bool with_in = scopes.size() > 1;
  std::vector<Row> rows;
  for (const std::string& scope : scopes) {
    auto it = ix.ext_by_scope.find(scope);
    if (it == ix.ext_by_scope.end()) continue;
    Ref in;
    if (with_in) {
      if (whole) {
        in = pstr(scope);
      } else {
        Id sid = ix.find_id(scope);
        in = ix.is_node(sid) ? ix.nodes[static_cast<size_t>(sid)].label_obj : pstr(tail_of(scope));
      }
    }
    for (const ExtCall& e : ix.ext[it->second].calls) {
      PyObject* c = e.obj.get();
      Ref r = new_dict();
      dcopy(r.get(), c, SORVO_KEY("name"));
      dcopy(r.get(), c, SORVO_KEY("line"));
      // Empty args are dropped, while "candidates" below is copied whenever the key is present,
      // even if empty.
      PyObject* args = dget(c, SORVO_KEY("args"));
      if (truthy(args)) dset(r.get(), SORVO_KEY("args"), args);
      if (e.unresolved) {
        dset(r.get(), SORVO_KEY("kind"), pstr("unresolved"));
        PyObject* reason = dget(c, SORVO_KEY("reason"));
        if (truthy(reason)) dset(r.get(), SORVO_KEY("reason"), reason);
        PyObject* supposed = dget(c, SORVO_KEY("supposed"));
        // A record without its own "supposed" gets one made from the call's name.
        dset(r.get(), SORVO_KEY("supposed"), supposed ? Ref::borrow(supposed) : pstr(dots_to_colons(e.name)));
        if (PyObject* cands = dget(c, SORVO_KEY("candidates"))) dset(r.get(), SORVO_KEY("candidates"), cands);
      }
      if (with_in) dset(r.get(), SORVO_KEY("in"), in);
      rows.push_back({r, e.line, e.unresolved});
    }
  }
  // Stability keeps calls on the same line in scope order. For the whole repository the sort mixes
  // files, so the cap keeps the lowest line numbers overall, not the first files.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.line < b.line; });
  size_t shown = whole ? std::min<size_t>(rows.size(), kExternalCallsMax) : rows.size();
  Ref list = new_list();
  bool any_unresolved = false;
  for (size_t i = 0; i < shown; ++i) {
    lappend(list.get(), rows[i].rec);
    // Looks at shown rows alone, so the explanation does not appear for entries that were cut off.
    any_unresolved = any_unresolved || rows[i].unresolved;
  }
  Ref out = new_dict();
  dset(out.get(), SORVO_KEY("external_calls"), list);
  // Counts the rows before the cut; "truncated" is the difference to the cap.
  dset(out.get(), SORVO_KEY("count"), pint(static_cast<long long>(rows.size())));
  if (!whole) dset(out.get(), SORVO_KEY("target"), target);
  if (whole && rows.size() > kExternalCallsMax) {
    dset(out.get(), SORVO_KEY("truncated"), pint(static_cast<long long>(rows.size() - kExternalCallsMax)));
    dset(out.get(), SORVO_KEY("note"),
         pstr("whole-repo call is capped -- narrow to a file or scope for the rest, or use list_dependencies for the "
              "deduped library view"));
  }
  if (any_unresolved)
    dset(out.get(), SORVO_KEY("unknown_note"),
         pstr("kind \"unresolved\" entries are NOT known libraries: the compiler could not settle the call. `reason` "
              "says which wall: opaque_receiver / untyped_local (couldn't even name a target) or name_collision / "
              "linkage_refused (named 2+ real in-repo targets, see `candidates`, but no evidence to pick one). "
              "`supposed` is the raw text as scope::name -- a lead, not a verified id (list_unresolved_calls "
              "collects these too)."));
  if (rows.empty()) {
    // Cannot overwrite the cap's note, since that one needs more rows than the cap.
    std::string note = "no external/library calls recorded";
    if (!whole) note += ends_with(ix.text(id), "::<module>") ? " in this file" : " in this scope";
    dset(out.get(), SORVO_KEY("note"), pstr(note));
  }
  return out;
}

}  // namespace sorvo::colloquy::index
