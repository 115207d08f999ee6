#include "cartograph2/declarations/synthesize_types.h"

#include <array>
#include <optional>

#include "cartograph2/declarations/bases_fields.h"
#include "cartograph2/declarations/walk_util.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/dialect_tables.h"

namespace sorvo::cartograph2 {

namespace {

using dialect_tables::StrMap;

bool is_body_list(std::string_view t) { return t.find("declaration_list") != std::string_view::npos || t == "enumerator_list"; }

class Synth {
 public:
  Synth(std::string_view src, std::string_view lang, const TakenStartBytes& taken, const SyntaxView& view)
      : src_(src), lang_(lang), taken_(taken), view_(&view) {
    name_ = grammar::field_id(view.language(), "name");
    type_ = grammar::field_id(view.language(), "type");
    declarator_ = grammar::field_id(view.language(), "declarator");
    const auto& t = dialect_tables::get();
    if (auto r = dialect_tables::row(t.SYNTH_TYPE_NODES, lang)) spec_ = r;
    if (auto r = dialect_tables::row(t.MACRO_NODES, lang)) macros_ = r;
    if (auto r = dialect_tables::row(t.RECORD_TYPE_NODES, lang)) record_ = *r;
    if (auto r = dialect_tables::row(t.TYPE_ALIAS_NODES, lang)) alias_ = *r;
    go_kinds_ = &t.GO_TYPE_KINDS;
    cpp_kinds_ = &t.CPP_TYPE_KINDS;
  }

  bool has_work() const {
    return (spec_ && !spec_->empty()) || lang_ == "go" || !record_.empty() || !alias_.empty() ||
           (macros_ && !macros_->empty());
  }

  // What visit does with a node of this type (kNone: nothing), and for the
  // type-node and macro shapes the kind it gives.
  enum Shape : uint8_t { kNone = 0, kSpec, kGo, kMacro, kAlias, kRecord };
  Shape shape_of(std::string_view t, const std::string** kind) const {
    *kind = nullptr;
    if (spec_)
      if (auto it = spec_->find(t); it != spec_->end()) {
        *kind = &it->second;
        return kSpec;
      }
    if (lang_ == "go" && (t == "type_spec" || t == "type_alias")) return kGo;
    if (macros_)
      if (auto it = macros_->find(t); it != macros_->end()) {
        *kind = &it->second;
        return kMacro;
      }
    if (!alias_.empty() && t == alias_) return kAlias;
    if (!record_.empty() && t == record_) return kRecord;
    return kNone;
  }

  // Child tests asked once per symbol: type references (`struct s *p`) far
  // outnumber definitions, and each one scans its children.
  bool body_list(std::string_view t) const { return is_body_list(t); }
  bool type_kind(std::string_view t) const { return cpp_kinds_->contains(t) || (spec_ && spec_->contains(t)); }

  // Per-symbol answers of body_list and type_kind (bit 0 and bit 1), asked of
  // the type name for a symbol past the table.
  void use_child_tests(const uint8_t* tests, size_t known) {
    tests_ = tests;
    known_tests_ = known;
  }

  // A node the walk wants, of that shape, with its parent read off the view.
  void visit(SyntaxView::Id i, Shape shape, const std::string* kind) {
    const SyntaxView& v = *view_;
    SyntaxView::Id parent_id = v.parent(i);
    if (shape == kSpec) {
      bool has_body = false;
      v.each_named_child(i, [&](SyntaxView::Id ch) { has_body = has_body || child_test(ch, kBodyList); });
      if (!has_body) return;
      TSNode name = v.node(v.field(i, name_));
      SyntaxView::Id def = i;
      if (ts_node_is_null(name) && v.is(parent_id, "type_definition")) {
        name = v.node(v.field(parent_id, declarator_));
        def = parent_id;
      }
      make(name, def, i, *kind);
      return;
    }
    if (shape == kGo) {
      SyntaxView::Id type = v.field(i, type_);
      if (type != SyntaxView::kNone) {
        auto k = go_kinds_->find(std::string_view(v.type(type)));
        if (k != go_kinds_->end()) return make(v.node(v.field(i, name_)), i, type, k->second);
      }
      return make(v.node(v.field(i, name_)), i, i, "TypeAlias");
    }
    if (shape == kMacro) return make(v.node(v.field(i, name_)), i, SyntaxView::kNone, *kind);
    if (shape == kAlias) {
      bool wraps_type = false;
      v.each_named_child(i, [&](SyntaxView::Id ch) { wraps_type = wraps_type || child_test(ch, kTypeKind); });
      if (wraps_type) return;
      TSNode name = v.node(v.field(i, name_));
      if (ts_node_is_null(name)) {
        TSNode cur = v.node(v.field(i, declarator_));
        for (int steps = 0; !ts_node_is_null(cur) && !walk::is(cur, "type_identifier") && !walk::is(cur, "identifier") &&
                            steps < 12;
             ++steps) {
          TSNode next = walk::field(cur, "declarator");
          if (ts_node_is_null(next)) {
            for (TSNode ch : walk::named_children(cur)) {
              std::string_view ct = ts_node_type(ch);
              if (ct.ends_with("declarator") || ct == "type_identifier" || ct == "identifier") {
                next = ch;
                break;
              }
            }
          }
          cur = next;
        }
        name = cur;
      }
      return make(name, i, i, "TypeAlias");
    }
    if (shape == kRecord) {
      SyntaxView::Id body = i;
      bool found = false;
      v.each_named_child(i, [&](SyntaxView::Id ch) {
        if (found) return;
        std::string_view ct = v.type(ch);
        if (ct.find("declaration_list") != std::string_view::npos || ct.find("class_body") != std::string_view::npos) {
          body = ch;
          found = true;
        }
      });
      make(v.node(v.field(i, name_)), i, body, "Record");
    }
  }

  StructureTree result;
  static constexpr uint8_t kBodyList = 1, kTypeKind = 2;

 private:
  bool child_test(SyntaxView::Id ch, uint8_t bit) const {
    TSSymbol s = view_->sym(ch);
    if (s < known_tests_) return tests_[s] & bit;
    std::string_view t = view_->type(ch);
    return bit == kBodyList ? body_list(t) : type_kind(t);
  }

  // `def` is the definition node, `body_owner` the node whose body holds the
  // fields (kNone: none).
  void make(TSNode name, SyntaxView::Id def, SyntaxView::Id body_owner, std::string_view kind) {
    if (ts_node_is_null(name)) return;
    const SyntaxView& v = *view_;
    if (taken_.contains(static_cast<int64_t>(v.start_byte(def)))) return;
    // The name's bytes as they stand when valid UTF-8 (the common case), so
    // no copy is made before the two members that hold it.
    std::string decoded;
    std::string_view nm = text::valid_or_decoded(grammar::node_bytes(name, src_), decoded);
    sorvo::Object o;
    // Room for the members this item can have: a macro or an alias has no
    // fields, and only Go's types have bases.
    o.items().reserve(kMembers - (body_owner == SyntaxView::kNone) - (lang_ != "go"));
    o.push("name", nm);
    o.push("qualified_name", nm);
    o.push("type", kind);
    push_span(o, v, def);
    o.push("children", sorvo::Array{});
    if (body_owner != SyntaxView::kNone)
      if (sorvo::Array f = field_values(v, body_owner); !f.empty()) o.push("fields", std::move(f));
    if (lang_ == "go")
      if (auto b = _go_embedded_bases(v.node(body_owner), src_); !b.empty()) o.push("extends", walk::strings(b));
    if (auto d = extract_doc(v, def, lang_); d && !d->empty()) o.push("docstring", *d);
    result.push_back(std::move(o));
  }

  // name, qualified_name, type, four span keys, children, fields, extends, docstring
  static constexpr size_t kMembers = 11;

  std::string_view src_, lang_;
  const TakenStartBytes& taken_;
  const SyntaxView* view_;
  TSFieldId name_, type_, declarator_;
  const StrMap<std::string>* spec_ = nullptr;
  const StrMap<std::string>* macros_ = nullptr;
  std::string record_, alias_;
  const StrMap<std::string>* go_kinds_ = nullptr;
  const StrMap<std::string>* cpp_kinds_ = nullptr;
  const uint8_t* tests_ = nullptr;
  size_t known_tests_ = 0;
};

// Per symbol of the grammar, the shape visit gives its nodes, their kind and
// the child tests (the answers hang only on the grammar and the language
// key): made once per thread for each of the few pairs last asked, not per file.
struct Shapes {
  const TSLanguage* grammar = nullptr;
  std::string language;
  std::vector<uint8_t> shape;
  std::vector<const std::string*> kind;
  std::vector<uint8_t> tests;
};

const Shapes& shapes_of(const TSLanguage* l, std::string_view language, const Synth& s) {
  // A directory mixes a few languages (C and C++ headers side by side).
  thread_local std::array<Shapes, 4> memo;
  thread_local size_t next = 0;
  for (const Shapes& m : memo)
    if (m.grammar == l && m.language == language && !m.shape.empty()) return m;
  Shapes& m = memo[next];
  next = (next + 1) % memo.size();
  uint32_t n = l ? ts_language_symbol_count(l) : 0;
  m.shape.assign(n, Synth::kNone);
  m.kind.assign(n, nullptr);
  m.tests.assign(n, 0);
  for (uint32_t sym = 0; sym < n; ++sym)
    if (const char* name = ts_language_symbol_name(l, static_cast<TSSymbol>(sym))) {
      m.shape[sym] = s.shape_of(name, &m.kind[sym]);
      m.tests[sym] = (s.body_list(name) ? Synth::kBodyList : 0) | (s.type_kind(name) ? Synth::kTypeKind : 0);
    }
  m.grammar = l;
  m.language = language;
  return m;
}

}  // namespace

SyntaxView::Kinds type_synthesis_kinds(const SyntaxView& view, std::string_view language) {
  if (!view.language()) return {};
  const TakenStartBytes none;
  Synth s(view.source(), language, none, view);
  if (!s.has_work()) return {};
  return {shapes_of(view.language(), language, s).shape, true};
}

StructureTree synthesize_type_structures(TSNode root, std::string_view source, std::string_view language,
                                         const TakenStartBytes& taken_start_bytes, const SyntaxView* view) {
  if (ts_node_is_null(root)) return {};
  std::optional<SyntaxView> own;
  if (!view || view->size() == 0 || !ts_node_eq(view->node(view->root()), root)) view = &own.emplace(root, source);
  Synth s(source, language, taken_start_bytes, *view);
  if (!s.has_work()) return {};
  view->check_walk_depth();
  const TSLanguage* lang = view->language();
  const Shapes& shapes = shapes_of(lang, language, s);
  s.use_child_tests(shapes.tests.data(), shapes.tests.size());
  const uint8_t* shape = shapes.shape.data();
  const size_t known = shapes.shape.size();
  // The nodes of a known symbol with a shape, or past the table (asked by name).
  view->each_of(shapes.shape, true, [&](SyntaxView::Id i) {
    TSSymbol sym = view->sym(i);
    if (sym < known) return s.visit(i, static_cast<Synth::Shape>(shape[sym]), shapes.kind[sym]);
    const std::string* kind;
    if (Synth::Shape sh = s.shape_of(view->type(i), &kind)) s.visit(i, sh, kind);
  });
  return std::move(s.result);
}

}  // namespace sorvo::cartograph2
