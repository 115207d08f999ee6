// The backward origin walk: where the value of an expression at a line of a
// scope comes from, through local, field, parameter and module definitions
// and imports, down to an origin or a wall that static reading cannot pass.
#include <algorithm>
#include <set>

#include "colloquy/index/dataflow.h"
#include "colloquy/support/arg_binding.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

constexpr const char* kNotProvable = "origin not statically provable past this";

long long def_line(const DefEntry& d) { return d.has_line ? d.line : 0; }

bool non_empty(const Scope& s) { return !s.null && !s.text.empty(); }

// A definition whose kind ends the walk, or false to follow its rhs.
bool definition_stop(Walk& w, const DefEntry& d, const Via& nv, const char* literal_kind, std::string literal_detail) {
  // The caller words the finding: local and field definitions report "literal" with the bare rhs,
  // module definitions "constant" with the full path and name.
  if (d.kind == "literal") {
    w.emit(make_finding(literal_kind, std::move(literal_detail), nv));
    return true;
  }
  return false;
}

bool wall_kind(Walk& w, const DefEntry& d, const Via& nv) {
  if (d.kind == "attribute" || d.kind == "subscript") {
    w.emit(make_finding(d.kind == "attribute" ? "attribute" : "subscript", d.rhs, nv, kNotProvable));
    return true;
  }
  return false;
}

const re::Regex& word_re() {
  static const re::Regex r("[A-Za-z_]\\w*");
  return r;
}
const re::Regex& field_split_re() {
  static const re::Regex r("[.\\[]");
  return r;
}

// "cfg.path[0]" gives "cfg". A text with neither "." nor "[" comes back whole, and one that starts
// with either gives an empty string.
std::string first_piece(std::string_view s) {
  auto m = field_split_re().search(s);
  return std::string(m ? s.substr(0, static_cast<size_t>(m->start())) : s);
}

// Takes the text before the first parenthesis and compares its last dotted piece with the bare
// tails of the scope's known callees: "self.db.fetch(x)" looks for "fetch". The first callee that
// matches is reported, and with none, or without a usable scope, the call counts as external.
void call_origin(Walk& w, std::string_view expr, const Scope& scope, const Via& via) {
  std::string_view callee = expr.substr(0, expr.find('('));
  size_t dot = callee.rfind('.');
  std::string_view called = dot == std::string_view::npos ? callee : callee.substr(dot + 1);
  if (non_empty(scope) && scope.id != kNoId)
    for (Id c : w.ix.callees_of.get(scope.id))
      if (w.ft.bare_tail(c) == called) {
        w.emit(make_finding("call_return", "return of " + w.ix.text(c), via));
        return;
      }
  w.emit(make_finding("external_return", "return of " + std::string(callee) + "(...)", via));
}

// Only a field of the object itself can be followed: "self.cfg.path" gives receiver "self" and
// field "cfg", and "@name" gives field "name". For another receiver, as in "req.body", the field
// stays empty and the walk ends at a wall.
void attribute_origin(Walk& w, std::string_view expr, const Scope& scope, int depth, const Via& via) {
  std::string receiver, field;
  bool at_form = !expr.empty() && expr.front() == '@';
  if (at_form) {
    receiver = "@";
    field = first_piece(expr.substr(1));
  } else {
    size_t dot = expr.find('.');
    receiver = std::string(expr.substr(0, dot));
    std::string_view rest = dot == std::string_view::npos ? std::string_view() : expr.substr(dot + 1);
    if (!rest.empty() && (receiver == "self" || receiver == "cls" || receiver == "this")) field = first_piece(rest);
  }
  Id container = kNoId;
  if (!field.empty() && non_empty(scope)) container = enclosing_container(w.ix, scope.id);
  if (container == kNoId) {
    w.emit(make_finding("attribute", std::string(expr), via, kNotProvable));
    return;
  }
  Scope c = make_scope(w.ix, w.ix.text(container));
  // The "@" form is shown as written, because joining receiver and field would print "@.name".
  // Depth is passed on unchanged, since origins_of_field spends one level for each writer it
  // follows.
  origins_of_field(w, c, field, depth, via_push(via, at_form ? std::string(expr) : receiver + "." + field));
}

// Splits an expression of no simpler kind into its identifiers and follows each as a name. The set
// drops repeats and sorts them, so "b + a * b" follows a and then b, whatever the order in the
// source.
void compound_origin(Walk& w, std::string_view expr, const Scope& scope, long long line, int depth, const Via& via) {
  std::set<std::string> words;
  word_re().finditer(expr, [&](const re::Match& m) {
    std::string_view g = m.group();
    if (!noise_word(g)) words.emplace(g);
    return true;
  });
  if (words.empty()) {
    w.emit(make_finding("expr", std::string(expr), via));
    return;
  }
  Via nv = via_push(via, std::string(expr));
  size_t n = 0;
  for (const std::string& name : words) {
    // At most six names are followed, the first six in sorted order, which bounds the branching at
    // each compound step.
    if (n++ >= 6 || w.stopped) break;
    origins_of_name(w, name, scope, line, depth - 1, nv);
  }
}

}  // namespace

void origins_of_expr(Walk& w, std::string_view expr, const Scope& scope, long long line, int depth, const Via& via) {
  if (w.stopped) return;
  DepthGuard::Enter enter(w.guard);
  std::string_view kind = classify_expr(expr);
  // The cap is tested before the kinds, so at depth 0 even a literal is reported as depth_cap. A
  // plain name keeps its depth here, and origins_of_name takes one off when it moves to another
  // expression.
  if (depth <= 0) return w.emit(make_finding("depth_cap", std::string(expr), via));
  if (kind == "literal") return w.emit(make_finding("literal", std::string(expr), via));
  if (kind == "name") return origins_of_name(w, expr, scope, line, depth, via);
  if (kind == "call") return call_origin(w, expr, scope, via);
  if (kind == "attribute") return attribute_origin(w, expr, scope, depth, via);
  if (kind == "subscript") return w.emit(make_finding("subscript", std::string(expr), via, kNotProvable));
  compound_origin(w, expr, scope, line, depth, via);
}

// Climbs the group links from a scope to the first node that is not a function, so a function
// nested in a method still reaches the method's class. A scope that is no function is returned
// itself. The limit of 50 steps ends the climb should the links form a loop.
Id enclosing_container(const CodeIndex& ix, Id scope) {
  Id cur = scope;
  for (int n = 0; cur != kNoId && n < 50; ++n) {
    if (!ix.is_node(cur)) return kNoId;
    const Node& node = ix.nodes[static_cast<size_t>(cur)];
    if (node.ui != Ui::Function) return cur;
    cur = node.group;
  }
  return kNoId;
}

void origins_of_field(Walk& w, const Scope& container, std::string_view field, int depth, const Via& via) {
  if (w.stopped) return;
  DepthGuard::Enter enter(w.guard);
  // The leading true marks a field key and false a name key, so a field and a variable of the same
  // name in one scope are not taken for a cycle.
  SeenKey key{true, container.null, container.text, std::string(field)};
  if (w.has(key)) return w.emit(make_finding("cycle", std::string(field), via));
  SeenPush push(w, std::move(key));
  const ScopeDefs* sd = container.null ? nullptr : w.ft.defs(container.text);
  const NameDefs* nd = sd ? sd->find(std::string(field)) : nullptr;
  if (!nd || nd->entries.empty())
    return w.emit(make_finding("field_unknown", container.text + "::" + std::string(field), via, "no recorded write to this field"));
  std::string_view path = module_path_of(container.text);
  std::string label(tail_of(container.text));
  const auto& writers = nd->entries;
  bool multi = writers.size() > 1;
  std::string tag = multi ? " (one of " + std::to_string(writers.size()) + " writers)" : "";
  // Follows up to eight writers, while the tag gives the full count: with 12 writers each step
  // says "one of 12 writers". A writer that ends in a literal or a wall does not keep the others
  // from being followed.
  for (size_t i = 0; i < writers.size() && i < 8 && !w.stopped; ++i) {
    const DefEntry& d = writers[i];
    Via nv = via_push(via, std::string(field) + "@" + label + " <- " + d.rhs + " (line " +
                               line_text(d.has_line, d.line) + ")" + tag);
    if (definition_stop(w, d, nv, "literal", d.rhs) || wall_kind(w, d, nv)) continue;
    // The rhs must be read in the scope that wrote it, where its locals and parameters live. The
    // recorded scope is relative to the file, so "C.load" in a.py becomes "a.py::C.load"; an empty
    // one falls back to the container.
    Scope writing = !d.scope.empty() ? make_scope(w.ix, std::string(path) + "::" + d.scope) : container;
    origins_of_expr(w, d.rhs, writing, def_line(d), depth - 1, nv);
  }
}

// Looks a name up in a fixed order: local definition, parameter, module definition, import,
// declaration of the file. The first stage that knows the name decides, so inner meanings hide
// outer ones, and moving a stage changes which origin is reported.
void origins_of_name(Walk& w, std::string_view name_v, const Scope& scope, long long line, int depth, const Via& via) {
  if (w.stopped) return;
  DepthGuard::Enter enter(w.guard);
  std::string name(name_v);
  SeenKey key{false, scope.null, scope.text, name};
  // The test must come before the push, or a name would meet its own key. The key holds scope and
  // name but no line, so following "x = x + 1" returns to x and ends in a cycle finding.
  if (w.has(key)) return w.emit(make_finding("cycle", name, via));
  SeenPush push(w, std::move(key));
  const CodeIndex& ix = w.ix;
  FlowTables& ft = w.ft;
  bool has_scope = non_empty(scope);
  std::string label = name + "@" + (has_scope ? std::string(tail_of(scope.text)) : std::string("?"));

  // Local definition.
  if (!scope.null)
    if (const ScopeDefs* sd = ft.defs(scope.text))
      if (const NameDefs* nd = sd->find(name)) {
        long at = nearest_def(nd->entries, line);
        // A negative index means that no definition serves the asked line, and the name may still
        // be a parameter, so the search goes on.
        if (at >= 0) {
          const DefEntry& d = nd->entries[static_cast<size_t>(at)];
          Via nv = via_push(via, label + " <- " + d.rhs + " (line " + line_text(d.has_line, d.line) + ")");
          if (definition_stop(w, d, nv, "literal", d.rhs) || wall_kind(w, d, nv)) return;
          return origins_of_expr(w, d.rhs, scope, def_line(d), depth - 1, nv);
        }
      }

  // Parameter.
  const std::vector<std::string>* params = nullptr;
  if (has_scope) params = ft.params(scope.id);
  if (params) {
    bool is_param = false;
    // An entry may hold more than the bare name, so both the raw text and what param_name makes of
    // it are compared.
    for (const std::string& p : *params)
      if (p == name || param_name(p) == name) is_param = true;
    if (is_param) {
      const auto& callers = ix.callers_of.get(scope.id);
      if (callers.empty())
        return w.emit(make_finding("entry_param", "param " + name + " of " + scope.text, via,
                           "no proven callers -- enters from outside the static graph"));
      std::vector<std::string> plist;
      for (const std::string& p : *params) plist.push_back(param_name(p));
      bool any = false;
      // At most six callers with three sites each are read, so one parameter opens no more than 18
      // sites.
      for (size_t ci = 0; ci < callers.size() && ci < 6 && !w.stopped; ++ci) {
        Id caller = callers[ci];
        const auto& sites = ft.sites(caller, scope.id);
        Scope cs = make_scope(ix, ix.text(caller));
        for (size_t si = 0; si < sites.size() && si < 3 && !w.stopped; ++si) {
          const SiteRec& s = sites[si];
          ArgBinder b(s.args, plist, "");
          while (auto pair = b.next()) {
            if (pair->first != name || w.stopped) continue;
            any = true;
            Via nv = via_push(via, "param " + name + " <- " + pair->second + " @ " + std::string(tail_of(cs.text)) +
                                       ":" + line_text(s.has_line, s.line));
            // The argument belongs to the caller, so it is followed in the caller's scope from the
            // line of the call, not in the scope of the parameter.
            origins_of_expr(w, pair->second, cs, s.has_line ? s.line : kLineAfterAll, depth - 1, nv);
          }
        }
      }
      // Also reached when only sites beyond the limits bind the parameter, since those are not
      // read.
      if (!any) w.emit(make_finding("dynamic", "param " + name, via, "callers exist but no site binds it statically"));
      // A parameter hides a module name of the same spelling, so the search ends here even when
      // nothing was bound.
      return;
    }
  }

  // Module definition.
  std::string path = scope.null ? std::string() : std::string(module_path_of(scope.text));
  if (const ScopeDefs* md = ft.module_defs(path))
    if (const NameDefs* nd = md->find(name)) {
      // The asked line may lie in a function body, which says nothing about the order of module
      // statements, so the lookup uses kLineAfterAll instead.
      long at = nearest_def(nd->entries, kLineAfterAll);
      if (at >= 0) {
        const DefEntry& d = nd->entries[static_cast<size_t>(at)];
        Via nv = via_push(via, name + " <- module def " + path + "::" + name + " = " + d.rhs + " (line " +
                                   line_text(d.has_line, d.line) + ")");
        if (definition_stop(w, d, nv, "constant", path + "::" + name + " = " + d.rhs)) return;
        // From here on names are read in the "<module>" scope of the file, so the locals of the
        // function the walk came from no longer count.
        return origins_of_expr(w, d.rhs, make_scope(ix, path + "::<module>"), def_line(d), depth - 1, nv);
      }
    }

  // Import.
  if (const auto* imps = ft.imports(path))
    for (const ImportRec& imp : *imps) {
      if (!holds_word(imp.source, name)) continue;
      // A resolved import points at the name in the target file: "load" from util.py gives "load
      // <- util.py::load". An unresolved one ends the walk with the import's own text.
      if (imp.resolved)
        return w.emit(make_finding("import", name + " <- " + imp.first + "::" + name, via_push(via, "imported: " + imp.source)));
      return w.emit(make_finding("external_import", imp.source, via));
    }

  // Declaration of the file.
  Id decl = ft.file_symbol(path, name);
  if (decl != kNoId) return w.emit(make_finding("symbol", ix.text(decl), via));
  w.emit(make_finding("unknown_name", name, via, "not a local/param/module def/import here"));
}

}  // namespace sorvo::colloquy::index
