// Assignments: the data bindings of one file, with the simple names each
// statement binds, the value's text and class, and writes to the current
// instance's fields.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "cartograph2/syntax/receiver_clause.h"
#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/internal.h"
#include "cartograph2/syntax/site_scan.h"
#include "common/depth_guard.h"
#include "common/errors.h"

namespace sorvo::cartograph2 {

using syntax::Lang;
using syntax::LangRows;
using syntax::cap100;
using Id = SyntaxView::Id;
constexpr Id kNone = SyntaxView::kNone;

namespace {

// The type names the walk tests, as symbol sets of one grammar.
struct AssignSyms {
  explicit AssignSyms(const TSLanguage* l)
      : type_ident(l, {"type_identifier"}), ident(l, {"identifier"}),
        name_leaf(l, {"identifier", "field_identifier", "property_identifier", "constant", "class_variable",
                      "global_variable"}),
        declarator_wrap(l, {"pointer_declarator", "reference_declarator", "array_declarator", "function_declarator",
                            "parenthesized_declarator"}),
        init_declarator(l, {"init_declarator"}), ctor_args(l, {"argument_list", "initializer_list"}),
        assignment_expr(l, {"assignment_expression"}), selector(l, {"selector_expression"}),
        instance_var(l, {"instance_variable"}), class_pattern(l, {"class_pattern"}),
        pattern_group(l, {"case_pattern", "list_pattern", "tuple_pattern", "union_pattern", "dict_pattern",
                          "splat_pattern"}),
        dotted_name(l, {"dotted_name"}), as_pattern(l, {"as_pattern"}), keyword_pattern(l, {"keyword_pattern"}) {}
  syntax::SymSet type_ident, ident, name_leaf, declarator_wrap, init_declarator, ctor_args, assignment_expr, selector,
      instance_var, class_pattern, pattern_group, dotted_name, as_pattern, keyword_pattern;
};

struct Assign {
  const SyntaxView& v;
  const Lang& C;
  const LangRows& R;
  const AssignSyms& K;
  bool python, cpp, go, ruby;
  bool bound_texts;  // whether a statement that binds names keeps its text
  const syntax::SymSet& case_clauses;
  std::vector<AssignSite> out;
  DepthGuard g;
  // Receiver names of the enclosing receiver methods, innermost last, each
  // with the last node of its method's subtree.
  std::vector<std::pair<Id, std::string>> receivers;
  // Kept from statement to statement for their capacity.
  std::string txt_, rhs_;
  std::vector<Value> names_;

  bool is(Id n, const syntax::SymSet& kind) const { return n != kNone && kind.has(v.sym(n)); }
  bool has_child(Id n, const syntax::SymSet& kind) const {
    for (Id c = v.first_child(n); c != kNone; c = v.next_sibling(c))
      if (kind.has(v.sym(c))) return true;
    return false;
  }

  // (target, value) across grammars.
  std::pair<Id, Id> parts(Id n) {
    Id target = kNone, value = kNone;
    for (TSFieldId f : C.assign_target_fields)
      if (Id k = v.field(n, f); k != kNone) {
        target = k;
        break;
      }
    for (TSFieldId f : C.assign_value_fields)
      if (Id k = v.field(n, f); k != kNone) {
        value = k;
        break;
      }
    if (value == kNone) {
      // A type annotation is never the value (`x: int`, `let y: i32;`).
      Id annotation = v.field(n, C.f.type);
      std::vector<Id> rest;
      v.each_named_child(n, [&](Id k) {
        if (k != target && k != annotation) rest.push_back(k);
      });
      if (target != kNone) {
        if (rest.size() == 1) value = rest[0];
      } else if (rest.size() == 2) {
        target = rest[0];
        value = rest[1];
      }
    }
    return {target, value};
  }

  void simple_names(Id t, std::vector<Value>& out_names) {
    if (t == kNone) return;
    DepthGuard::Enter e(g);
    TSSymbol s = v.sym(t);
    if (K.name_leaf.has(s) || C.unpack_leaf.has(s)) {
      out_names.push_back(syntax::text_value(v, t));
      return;
    }
    if (K.declarator_wrap.has(s)) {
      Id inner = v.field(t, C.f.declarator);
      if (inner == kNone) inner = v.first_named_child(t);
      simple_names(inner, out_names);
      return;
    }
    if (s < C.unpack_has.size() && C.unpack_has[s]) {
      simple_names(v.field(t, C.unpack_field[s]), out_names);
      return;
    }
    if (C.unpack_target.has(s)) v.each_child(t, [&](Id k) { simple_names(k, out_names); });
  }

  void capture_names(Id p, std::vector<std::string>& names) {
    if (p == kNone) return;
    DepthGuard::Enter e(g);
    TSSymbol t = v.sym(p);
    if (K.class_pattern.has(t)) {
      bool first = true;
      v.each_named_child(p, [&](Id k) {
        if (!first) capture_names(k, names);
        first = false;
      });
    } else if (K.pattern_group.has(t)) {
      v.each_named_child(p, [&](Id k) { capture_names(k, names); });
    } else if (K.dotted_name.has(t)) {
      auto kids = v.named_children(p);
      if (kids.size() == 1 && is(kids[0], K.ident)) names.push_back(v.text(kids[0]));
    } else if (K.as_pattern.has(t)) {
      auto kids = v.named_children(p);
      if (!kids.empty()) capture_names(kids[0], names);
      if (kids.size() >= 2 && is(kids.back(), K.ident)) names.push_back(v.text(kids.back()));
    } else if (K.keyword_pattern.has(t)) {
      // The pinned python grammar gives the pattern after "=" no field; it is
      // then the named child after the keyword.
      Id value = v.field(p, C.f.value);
      if (value == kNone) {
        auto kids = v.named_children(p);
        if (kids.size() >= 2) value = kids[1];
      }
      capture_names(value, names);
    } else if (K.ident.has(t)) {
      names.push_back(v.text(p));
    }
  }

  Id unwrap(Id x) {
    for (int steps = 0; x != kNone && steps < 8; ++steps) {
      TSSymbol s = v.sym(x);
      if (C.rhs_unwrap.has(s) && v.named_child_count(x) == 1) {
        x = v.first_named_child(x);
      } else if (C.rhs_first_child.has(s) && v.named_child_count(x) >= 1) {
        x = v.first_named_child(x);
      } else {
        break;
      }
    }
    return x;
  }

  // A view of the language tables' own text, or of a literal.
  std::string_view kind_of(Id x) {
    x = unwrap(x);
    if (x == kNone) return "unknown";
    TSSymbol s = v.sym(x);
    if (s < C.rhs_kind.size() && C.rhs_kind[s]) return *C.rhs_kind[s];
    return "expr";
  }

  std::optional<std::string> self_field_write(Id target, const std::string* recv) {
    if (target == kNone) return std::nullopt;
    if (go) {
      Id t = unwrap(target);
      if (!recv || !is(t, K.selector)) return std::nullopt;
      Id operand = v.field(t, C.f.operand);
      if (operand == kNone || v.text(operand) != *recv) return std::nullopt;
      Id f = v.field(t, C.f.field);
      if (f == kNone) return std::nullopt;
      return v.text(f);
    }
    if (ruby) {
      if (!is(target, K.instance_var)) return std::nullopt;
      std::string t = v.text(target);
      if (!t.empty() && t[0] == '@') t.erase(0, 1);
      return t;
    }
    if (!R.self_member) return std::nullopt;
    const auto& row = *R.self_member;
    if (!row.raw->member) throw KeyError("member");
    if (!row.member.has(v.sym(target))) return std::nullopt;
    if (!row.raw->object_field) throw KeyError("object_field");
    Id obj = v.field(target, row.object_field);
    if (obj == kNone) return std::nullopt;
    if (!row.raw->self_names) throw KeyError("self_names");
    if (!row.raw->self_names->count(v.text(obj))) return std::nullopt;
    if (!row.raw->field_field) throw KeyError("field_field");
    Id f = v.field(target, row.field_field);
    if (f == kNone) return std::nullopt;
    return v.text(f);
  }


  void statement(Id n, const std::string* recv) {
    auto [target, value] = parts(n);
    if (python && value == kNone) return;
    if (value != kNone && C.functionish.has(v.sym(value))) return;
    Value rhs{std::string_view()};
    std::optional<std::string_view> kind;
    if (value != kNone) {
      Id type = kNone;
      if (cpp && is(n, K.init_declarator) && is(value, K.ctor_args)) {
        type = v.parent(n) == kNone ? kNone : v.field(v.parent(n), C.f.type);
        if (!is(type, K.type_ident)) type = kNone;
      }
      if (type != kNone) {
        rhs = Value(cap100(v.text(type) + "(" + std::string(text::strip_chars(v.norm(value), "(){}")) + ")"));
        kind = "call";
      } else {
        syntax::norm_cap100_into(v, value, rhs_);
        rhs = Value(std::string_view(rhs_));
      }
    }
    bool aug = C.augmented.has(v.sym(n));
    if (!aug && is(n, K.assignment_expr)) {
      Id op = v.field(n, C.f.operator_);
      aug = op != kNone && v.bytes(op) != "=";
    }
    if (!kind) kind = kind_of(value);
    // A statement of white space alone (its text would be empty) is no site.
    // A printable first byte is never stripped away.
    if (std::string_view b = v.bytes(n); b.empty() || (!text::is_printable_ascii(b[0]) && text::strip(b).empty()))
      return;
    names_.clear();
    simple_names(target, names_);
    auto f = self_field_write(target, recv);
    const bool field = f && !f->empty();
    // The text is made only where it is kept.
    const bool keep_text = bound_texts || names_.empty();
    if (keep_text) syntax::norm_cap100_into(v, n, txt_);
    AssignSite& rec = out.emplace_back(
        AssignSite{v.start_byte(n), v.line(n), Value(keep_text ? std::string_view(txt_) : std::string_view()), {}, {}});
    // The last record to take the value's text takes it whole; each makes
    // its kind from the view, not as a copy of another value.
    rec.binds.reserve(names_.size());
    for (size_t i = 0; i < names_.size(); ++i)
      rec.binds.push_back(
          {std::move(names_[i]), i + 1 == names_.size() && !field ? std::move(rhs) : rhs, Value(*kind), aug});
    if (field) rec.field = BoundName{Value(*f), std::move(rhs), Value(*kind), aug};
  }

  // `T x;`. A field's child is one of the node's own children, so a node
  // without a type identifier among them is told apart without the field
  // look-ups (which ask the tree when the field is not found).
  bool default_construction(Id n) const {
    return has_child(n, K.type_ident) && has_child(n, K.ident) && is(v.field(n, C.f.type), K.type_ident) &&
           is(v.field(n, C.f.declarator), K.ident);
  }

  void default_ctor(Id n) {
    std::vector<BoundName> binds;
    binds.push_back({v.text(v.field(n, C.f.declarator)), v.text(v.field(n, C.f.type)) + "()", "call", false});
    out.push_back({v.start_byte(n), v.line(n), bound_texts ? Value(v.norm(n)) : Value(std::string_view()),
                   std::move(binds), {}});
  }

  void case_clause(Id n) {
    std::vector<std::string> names;
    capture_names(v.first_named_child(n), names);
    std::vector<BoundName> binds;
    for (auto& name : names) {
      bool dup = false;
      for (const auto& b : binds) dup = dup || b.name.as_string() == name;
      if (dup) continue;
      binds.push_back({name, "", "unknown", false});
    }
    if (binds.empty()) return;
    out.push_back({v.start_byte(n), v.line(n), bound_texts ? Value(syntax::norm_cap100(v, n)) : Value(std::string_view()),
                   std::move(binds), {}});
  }

  // Nested walks from node n count their depth from the root, as in a walk
  // descending into n from there.
  void depth_from(Id n) { g = syntax::depth_guard_at(v, n); }

  void visit(Id n) {
    while (!receivers.empty() && receivers.back().first < n) receivers.pop_back();
    TSSymbol s = v.sym(n);
    if (R.has_receiver && R.receiver_method.has(s)) {
      auto rt = receiver_type_name(v.node(v.field(n, R.receiver_field)), v.source());
      if (rt.second && !rt.second->empty()) receivers.emplace_back(v.subtree_end(n), std::move(*rt.second));
    }
    const std::string* recv = receivers.empty() ? nullptr : &receivers.back().second;
    if (C.assignment.has(s)) {
      depth_from(n);
      statement(n, recv);
    } else if (cpp && default_construction(n)) {
      default_ctor(n);
    } else if (python && case_clauses.has(s)) {
      depth_from(n);
      case_clause(n);
    }
  }
};

}  // namespace

namespace syntax {

namespace {

struct AssignScan final : SiteScan {
  Assign a;
  std::vector<AssignSite>& out;
  // C++: a default construction is a node with a type identifier child, so
  // the parents of those nodes are marked beside the others, one bit per
  // node, and all are visited in pre-order (each once) when the pass is done.
  SymSet own;
  std::vector<uint64_t> marked;
  void mark(Id n) {
    if (marked.empty()) marked.assign(a.v.size() / 64 + 1, 0);
    marked[n / 64] |= uint64_t(1) << (n % 64);
  }

  AssignScan(const SyntaxView& view, const Lang& C, const LangRows& R, std::string_view lang,
             std::vector<AssignSite>& o, bool bound_texts)
      : a{view, C, R, per_grammar<AssignSyms>(view.language()), lang == "python", lang == "cpp", lang == "go",
          lang == "ruby", bound_texts, C.case_clause_node, {}, DepthGuard(), {}, {}, {}, {}},
        out(o) {
    a.out.swap(out);  // gathered in the caller's storage, as WalkScan does
  }

  void visit(Id n) override {
    if (!a.cpp) {
      // Elsewhere only these nodes bind (receivers left behind are dropped at
      // the next one).
      a.visit(n);
      return;
    }
    TSSymbol s = a.v.sym(n);
    if (own.has(s)) mark(n);
    if (!a.K.type_ident.has(s)) return;
    if (Id p = a.v.parent(n); p != kNone) mark(p);
  }

  void finish() override {
    for (size_t w = 0; w < marked.size(); ++w)
      for (uint64_t bits = marked[w]; bits; bits &= bits - 1)
        a.visit(static_cast<Id>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
    move_append(out, a.out);
  }
};

}  // namespace

std::unique_ptr<SiteScan> assign_scan(const SyntaxView& view, std::string_view lang, std::vector<AssignSite>& out,
                                      bool bound_texts) {
  if (view.root() == kNone) return nullptr;
  auto T = current();
  const Lang& C = T->lang(view.language());
  const LangRows& R = T->rows(C.lang, lang);
  auto scan = std::make_unique<AssignScan>(view, C, R, lang, out, bound_texts);
  SymSet wanted = C.assignment;
  if (R.has_receiver) wanted.add(R.receiver_method);
  if (scan->a.python) wanted.add(scan->a.case_clauses);
  if (scan->a.cpp) {
    scan->own = wanted;
    wanted.add(scan->a.K.type_ident);
  }
  scan->wanted = std::move(wanted);
  scan->tables = std::move(T);
  return scan;
}

}  // namespace syntax

std::vector<AssignSite> assign_sites(const SyntaxView& view, std::string_view lang) {
  return syntax::scan_alone<AssignSite>(view,
                                        [&](std::vector<AssignSite>& out) { return syntax::assign_scan(view, lang, out); });
}

namespace {

Object bound_record(BoundName& b) {
  Object r;
  r.push("name", std::move(b.name));
  r.push("rhs", std::move(b.rhs));
  r.push("kind", std::move(b.kind));
  if (b.aug) r.push("aug", true);
  return r;
}

}  // namespace

Array find_assignments(const SyntaxView& view, std::string_view lang) {
  Array out;
  for (AssignSite& a : assign_sites(view, lang)) {
    Array binds;
    for (BoundName& b : a.binds) binds.emplace_back(bound_record(b));
    Object rec;
    rec.push("start_byte", a.start_byte);
    rec.push("line", a.line);
    rec.push("text", std::move(a.text));
    rec.push("binds", std::move(binds));
    if (a.field) rec.push("field", bound_record(*a.field));
    out.emplace_back(std::move(rec));
  }
  return out;
}

Array find_assignments(TSNode root, std::string_view source, std::string_view lang) {
  return find_assignments(SyntaxView(root, source), lang);
}

}  // namespace sorvo::cartograph2
