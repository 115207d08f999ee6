/*
 * Builds a short text outline for each scope of the code map, listing assignments, flow texts and
 * calls by line. A first phase reads the tables in a fixed order and files their entries under
 * their scope in a Collector, along with the indent of each line. A second phase goes through the
 * scopes in the order they were first seen, merges calls and texts line by line, tags calls by how
 * well they were resolved and stops at the step cap. Malformed records throw TypeError or
 * KeyError, which ends the whole build.
 */
#include "basefacts/skims.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"

namespace sorvo::basefacts {

namespace {

constexpr long long kIndentCap = 16;

// The numeric order matters: where several calls share a line with a text, the highest tier
// supplies the tag, so the least certain call wins.
enum Tier : int { External = 0, Resolved = 1, Candidate = 2, Unresolved = 3 };

struct Step {
  long long line;
  std::string name;
  std::string args;
  Tier tier;
  // Points into the input tables or at a local empty array in build_skims, so a Step must not
  // outlive either.
  const Value* detail;  // reason (unresolved) or candidate id list (candidate)
};

struct Scope {
  std::vector<Step> calls;
  bool has_assigns = false;
  // Ordered by line; texts of one line keep their arrival order, defs before flow.
  std::map<long long, std::vector<std::string>> assigns;
  std::unordered_map<long long, long long> indent;
};

// The returned reference points into the record and is valid only as long as the record is.
const Value& need(const Value& rec, const char* key) {
  if (!rec.is_object()) throw TypeError(std::string("expected a record with '") + key + "'");
  const Value* v = rec.as_object().find(key);
  if (!v) throw KeyError(key);
  return *v;
}

const Object& need_object(const Value& v, const char* what) {
  if (!v.is_object()) throw TypeError(std::string(what) + " must be an object");
  return v.as_object();
}

const Array& need_array(const Value& v, const char* what) {
  if (!v.is_array()) throw TypeError(std::string(what) + " must be a list");
  return v.as_array();
}

long long need_line(const Value& rec) {
  const Value& v = need(rec, "line");
  if (v.is_int()) return v.as_int();
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  throw TypeError("line must be an integer");
}

// A missing or non-integer indent counts as 0, which can also lower the scope's base indent.
long long indent_of(const Value& rec) {
  const Value* v = rec.get("indent");
  if (v && v->is_int()) return v->as_int();
  return 0;
}

// Declared ahead because the two functions call each other for nested containers.
std::string text_of(const Value& v);

std::string repr_of(const Value& v) {
  if (v.is_string()) return text::repr(v.as_string());
  return text_of(v);
}

// str() of a plain value, as the host would print it.
std::string text_of(const Value& v) {
  // A string at the top is returned bare, but inside a container it is quoted through repr_of, as
  // Python's str() does: a list of "a" and 1 gives ['a', 1].
  switch (v.type()) {
    case Value::Type::Null: return "None";
    case Value::Type::Bool: return v.as_bool() ? "True" : "False";
    case Value::Type::Int: return std::to_string(v.as_int());
    case Value::Type::Float: return json::float_repr(v.as_float());
    case Value::Type::String: return v.as_string().str();
    case Value::Type::Array: {
      std::string out = "[";
      bool first = true;
      for (const auto& x : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += repr_of(x);
      }
      return out + "]";
    }
    case Value::Type::Object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, x] : v.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += text::repr(k) + ": " + repr_of(x);
      }
      return out + "}";
    }
  }
  return "";
}

std::string args_of(const Value& rec) {
  const Value* v = rec.get("args");
  if (!v || !v->truthy()) return "";
  return text_of(*v);
}

std::string tag_for(const Step& s) {
  switch (s.tier) {
    case Unresolved: {
      std::string reason = s.detail && s.detail->truthy() ? text_of(*s.detail) : "";
      return reason.empty() ? "  [unrslvd]" : "  [unrslvd: " + reason + "]";
    }
    case Candidate: {
      // At most three ids are shown: five candidates a to e give "[cand: 5 -> a, b, c, +2 more]".
      // A missing or non-list detail counts as none.
      const Array* ids = s.detail && s.detail->is_array() ? &s.detail->as_array() : nullptr;
      size_t n = ids ? ids->size() : 0;
      if (n == 0) return "  [cand: 0]";
      std::string shown;
      for (size_t i = 0; i < n && i < 3; ++i) {
        if (i) shown += ", ";
        shown += text_of((*ids)[i]);
      }
      if (n > 3) shown += ", +" + std::to_string(n - 3) + " more";
      return "  [cand: " + std::to_string(n) + " -> " + shown + "]";
    }
    case Resolved: return "  [rslvd]";
    case External: return "  [extrn]";
  }
  return "";
}

class Collector {
 public:
  std::vector<std::string> order;
  std::unordered_map<std::string, Scope> scopes;

  // Creates the scope on first use and records its id, so order lists each scope once. The
  // returned reference stays valid while other scopes are added, because unordered_map doesn't
  // move its elements.
  Scope& scope(std::string_view key) {
    std::string id(key);
    auto it = scopes.find(id);
    if (it == scopes.end()) {
      order.push_back(id);
      it = scopes.emplace(id, Scope()).first;
    }
    return it->second;
  }

  // The first indent noted for a line wins, since emplace leaves an existing entry alone. The
  // order in which the tables are read therefore decides between conflicting values.
  static void note_indent(Scope& s, long long line, long long indent) { s.indent.emplace(line, indent); }
};

}  // namespace

Object build_skims(const SkimTables& t, std::optional<long long> max_steps) {
  Collector c;
  const Value empty_object{Object()};
  const Value empty_array{Array()};

  if (t.defs) {
    for (const auto& [scope_id, names] : need_object(*t.defs, "defs")) {
      // Created before its entries are read, so a scope with no definitions still gets an empty
      // outline. The call tables below create a scope only once they have a call to add.
      Scope& s = c.scope(scope_id);
      s.has_assigns = true;
      for (const auto& [name, entries] : need_object(names, "a defs scope")) {
        for (const Value& e : need_array(entries, "a defs entry list")) {
          long long line = need_line(e);
          const Value& rhs = need(e, "rhs");
          const Value* aug = e.get("aug");
          std::string op = aug && aug->truthy() ? "+=" : "=";
          s.assigns[line].push_back(name.str() + " " + op + " " + text_of(rhs));
          Collector::note_indent(s, line, indent_of(e));
        }
      }
    }
  }
  if (t.flow) {
    for (const auto& [scope_id, lines] : need_object(*t.flow, "flow")) {
      Scope& s = c.scope(scope_id);
      s.has_assigns = true;
      for (const Value& e : need_array(lines, "a flow list")) {
        long long line = need_line(e);
        s.assigns[line].push_back(text_of(need(e, "text")));
        Collector::note_indent(s, line, indent_of(e));
      }
    }
  }
  if (t.external_calls) {
    for (const auto& [scope_id, calls] : need_object(*t.external_calls, "external_calls")) {
      for (const Value& e : need_array(calls, "an external call list")) {
        long long line = need_line(e);
        std::string name = text_of(need(e, "name"));
        const Value* kind = e.get("kind");
        // Any kind other than the string "unresolved", including a missing one, makes the call
        // external and leaves out the reason.
        bool unresolved = kind && kind->is_string() && kind->as_string() == "unresolved";
        Scope& s = c.scope(scope_id);
        s.calls.push_back({line, std::move(name), args_of(e), unresolved ? Unresolved : External,
                           unresolved ? e.get("reason") : nullptr});
        Collector::note_indent(s, line, indent_of(e));
      }
    }
  }
  if (t.edges) {
    for (const Value& edge : need_array(*t.edges, "edges")) {
      std::string caller = text_of(need(edge, "caller"));
      std::string callee = text_of(need(edge, "callee"));
      const Array& sites = need_array(need(edge, "sites"), "sites");
      size_t cut = callee.find("::");
      // Drops the file part of the id: "a.py::C.m" gives "C.m". An id without "::" gives an empty
      // name.
      std::string name = cut == std::string::npos ? "" : callee.substr(cut + 2);
      for (const Value& site : sites) {
        long long line = need_line(site);
        Scope& s = c.scope(caller);
        s.calls.push_back({line, name, args_of(site), Resolved, nullptr});
        Collector::note_indent(s, line, indent_of(site));
      }
    }
  }
  if (t.candidate_edges && !t.candidate_edges->is_null()) {
    for (const Value& edge : need_array(*t.candidate_edges, "candidate_edges")) {
      std::string caller = text_of(need(edge, "caller"));
      std::string name = text_of(need(edge, "callee_name"));
      const Value* cands = edge.get("candidates");
      // An absent, non-list or empty candidate list is replaced by the shared empty array, which
      // shows as "[cand: 0]".
      const Value* detail = cands && cands->is_array() && !cands->as_array().empty() ? cands : &empty_array;
      const Value* sites = edge.get("sites");
      if (!sites || sites->is_null()) continue;
      for (const Value& site : need_array(*sites, "sites")) {
        long long line = need_line(site);
        Scope& s = c.scope(caller);
        s.calls.push_back({line, name, args_of(site), Candidate, detail});
        Collector::note_indent(s, line, indent_of(site));
      }
    }
  }

  Object out;
  for (const std::string& id : c.order) {
    Scope& s = c.scopes.at(id);
    // Needs a stable sort, so calls on the same line stay in table order: external and unresolved
    // ones first, then resolved, then candidates.
    std::stable_sort(s.calls.begin(), s.calls.end(), [](const Step& a, const Step& b) { return a.line < b.line; });
    long long base = 0;
    bool first = true;
    // Finds the smallest indent in the scope, so the outline is shifted left as a block: indents 8
    // and 12 become 0 and 4.
    for (const auto& [line, ind] : s.indent) {
      if (first || ind < base) base = ind;
      first = false;
    }
    auto pre = [&](long long line) {
      auto it = s.indent.find(line);
      long long w = it == s.indent.end() ? 0 : it->second - base;
      // The upper limit keeps deeply nested lines from drifting far to the right: an offset of 24
      // is shown as 16 spaces.
      w = std::clamp(w, 0LL, kIndentCap);
      return std::string(static_cast<size_t>(w), ' ');
    };
    std::vector<long long> lines;
    for (const Step& st : s.calls) lines.push_back(st.line);
    size_t texts = 0;
    for (const auto& [line, ts] : s.assigns) {
      lines.push_back(line);
      texts += ts.size();
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    // Counts every collected call and text, including those later dropped as duplicates, so it can
    // exceed the number of outline entries even without a cap.
    size_t total = s.calls.size() + texts;

    std::unordered_set<std::string> seen;
    std::vector<std::string> outline;
    size_t ci = 0;
    for (long long ln : lines) {
      while (ci < s.calls.size() && s.calls[ci].line < ln) ++ci;
      size_t cj = ci;
      while (cj < s.calls.size() && s.calls[cj].line == ln) ++cj;
      const Step* best = nullptr;
      for (size_t k = ci; k < cj; ++k)
        if (!best || s.calls[k].tier > best->tier) best = &s.calls[k];
      std::string suffix = best ? tag_for(*best) : "";
      std::string num = std::to_string(ln) + " " + pre(ln);
      auto at = s.assigns.find(ln);
      // When a line has texts, they stand in for its calls, which show only through the shared
      // tag.
      if (at != s.assigns.end() && !at->second.empty()) {
        const auto& ts = at->second;
        for (size_t a = 0; a < ts.size(); ++a) {
          bool inside = false;
          // Drops a text contained in a different, longer one on the same line: "x = f(y)" goes if
          // "x = f(y) + 1" is there too. Equal texts don't cancel each other, so both stay.
          for (size_t b = 0; b < ts.size() && !inside; ++b)
            inside = ts[b] != ts[a] && ts[b].find(ts[a]) != std::string::npos;
          if (!inside) outline.push_back(num + ts[a] + suffix);
        }
        // Calls covered by a text count as seen, so a later line without texts doesn't list the
        // same name again.
        for (size_t k = ci; k < cj; ++k) seen.insert(s.calls[k].name);
      } else {
        for (size_t k = ci; k < cj; ++k) {
          const Step& st = s.calls[k];
          // Each name is listed once per scope, at its first line; later calls are skipped even if
          // their arguments or tier differ.
          if (!seen.insert(st.name).second) continue;
          outline.push_back(num + st.name + "(" + st.args + ")" + tag_for(st));
        }
      }
      ci = cj;
      // Tested only after a line is complete, so the outline can overshoot: with a cap of 2, a
      // first line with three texts yields three entries and then the marker.
      if (max_steps && static_cast<long long>(outline.size()) >= *max_steps) {
        outline.push_back("... (" + std::to_string(total) + " steps total)");
        break;
      }
    }
    std::string text;
    for (size_t i = 0; i < outline.size(); ++i) {
      if (i) text += '\n';
      text += outline[i];
    }
    // Pushed in first-seen order, which becomes the order of the result.
    out.push(id, Value(std::move(text)));
  }
  return out;
}

}  // namespace sorvo::basefacts
