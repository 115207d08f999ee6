#include "common/lang_pack.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "common/depth_guard.h"
#include "common/grammar.h"
#include "common/text.h"

namespace sorvo::lang_pack {

namespace {

enum class Role : uint8_t {
  Decl,     // reported as an item of `kind`
  Hoist,    // not reported; the declarations inside go to the file's top level
  Wrapper,  // a decorated definition: the item of its "definition" child, spanning the wrapper
  Import,   // an import statement
};

enum class ImportStyle : uint8_t { None, Python, Js, Java, Go, RustUse };

enum Flags : uint8_t {
  kFunctionLike = 1,  // "Method" under one of the language's method hosts
  kBoundOnly = 2,     // only as the value of a variable declarator
  kModOrImport = 4,   // with a body a declaration; without one (rust `mod x;`) not a declaration
};

struct Row {
  const char* type;
  Role role;
  const char* kind;
  uint8_t flags = 0;
  ImportStyle import = ImportStyle::None;
};

struct LangRows {
  std::vector<Row> rows;
  std::vector<std::string_view> method_hosts;
};

const Row kDecorated{"decorated_definition", Role::Wrapper, ""};

std::vector<Row> js_rows(bool typescript) {
  std::vector<Row> r = {
      {"function_declaration", Role::Decl, "Function"},
      {"generator_function_declaration", Role::Decl, "Function"},
      {"class_declaration", Role::Decl, "Class"},
      {"method_definition", Role::Decl, "Method"},
      {"arrow_function", Role::Decl, "Function", kBoundOnly},
      {"function_expression", Role::Decl, "Function", kBoundOnly},
      {"generator_function", Role::Decl, "Function", kBoundOnly},
      {"import_statement", Role::Import, "", 0, ImportStyle::Js},
  };
  if (typescript) {
    r.push_back({"abstract_class_declaration", Role::Decl, "Class"});
    r.push_back({"interface_declaration", Role::Decl, "Interface"});
    r.push_back({"enum_declaration", Role::Decl, "Enum"});
    r.push_back({"type_alias_declaration", Role::Decl, "TypeAlias"});
    r.push_back({"internal_module", Role::Decl, "Namespace"});
  }
  return r;
}

const std::map<std::string, LangRows, std::less<>>& all_rows() {
  static const std::map<std::string, LangRows, std::less<>> rows = {
      {"python",
       {{
            {"class_definition", Role::Decl, "Class"},
            {"function_definition", Role::Decl, "Function", kFunctionLike},
            kDecorated,
            {"import_statement", Role::Import, "", 0, ImportStyle::Python},
            {"import_from_statement", Role::Import, "", 0, ImportStyle::Python},
            {"future_import_statement", Role::Import, "", 0, ImportStyle::Python},
        },
        {"Class"}}},
      {"javascript", {js_rows(false), {}}},
      {"typescript", {js_rows(true), {}}},
      {"tsx", {js_rows(true), {}}},
      {"java",
       {{
            {"class_declaration", Role::Decl, "Class"},
            {"interface_declaration", Role::Decl, "Interface"},
            {"enum_declaration", Role::Decl, "Enum"},
            {"annotation_type_declaration", Role::Decl, "Interface"},
            {"method_declaration", Role::Decl, "Method"},
            {"record_declaration", Role::Hoist, ""},
            {"constructor_declaration", Role::Hoist, ""},
            {"import_declaration", Role::Import, "", 0, ImportStyle::Java},
        },
        {}}},
      {"csharp",
       {{
            {"class_declaration", Role::Decl, "Class"},
            {"struct_declaration", Role::Decl, "Struct"},
            {"interface_declaration", Role::Decl, "Interface"},
            {"enum_declaration", Role::Decl, "Enum"},
            {"method_declaration", Role::Decl, "Method"},
            {"local_function_statement", Role::Decl, "Function"},
            {"record_declaration", Role::Hoist, ""},
            {"constructor_declaration", Role::Hoist, ""},
        },
        {}}},
      {"c", {{{"function_definition", Role::Decl, "Function"}}, {}}},
      {"go",
       {{
            {"function_declaration", Role::Decl, "Function"},
            {"method_declaration", Role::Decl, "Method"},
            {"import_declaration", Role::Import, "", 0, ImportStyle::Go},
        },
        {}}},
      {"ruby",
       {{
            {"class", Role::Decl, "Class"},
            {"module", Role::Decl, "Module"},
            {"method", Role::Decl, "Function", kFunctionLike},
            {"singleton_method", Role::Decl, "Function", kFunctionLike},
        },
        {"Class", "Module"}}},
      {"rust",
       {{
            {"struct_item", Role::Decl, "Struct"},
            {"enum_item", Role::Decl, "Enum"},
            {"union_item", Role::Decl, "Union"},
            {"trait_item", Role::Decl, "Trait"},
            {"impl_item", Role::Decl, "Impl"},
            {"function_item", Role::Decl, "Function", kFunctionLike},
            {"mod_item", Role::Decl, "Module", kModOrImport, ImportStyle::RustUse},
            {"type_item", Role::Decl, "TypeAlias"},
            {"macro_definition", Role::Decl, "Macro"},
            {"use_declaration", Role::Import, "", 0, ImportStyle::RustUse},
        },
        {"Impl", "Trait"}}},
  };
  return rows;
}

// Rows indexed by the grammar's symbols (aliases included), built once per grammar.
struct SymbolTable {
  std::vector<const Row*> by_symbol;
  const LangRows* lang = nullptr;
  // The fields the walk reads, resolved once per grammar.
  TSFieldId name = 0, definition = 0, body = 0;
  std::vector<uint8_t> row_bits;  // row_bits[s]: symbol s has a row
  const Row* row(TSSymbol s) const { return s < by_symbol.size() ? by_symbol[s] : nullptr; }
};

const SymbolTable* symbol_table(std::string_view language, const TSLanguage* grammar) {
  static std::mutex mu;
  static std::map<std::pair<std::string, const TSLanguage*>, std::unique_ptr<SymbolTable>> cache;
  const auto& rows = all_rows();
  auto lr = rows.find(language);
  if (lr == rows.end() || !grammar) return nullptr;
  std::lock_guard<std::mutex> lock(mu);
  auto key = std::make_pair(std::string(language), grammar);
  auto& slot = cache[key];
  if (!slot) {
    auto t = std::make_unique<SymbolTable>();
    t->lang = &lr->second;
    t->name = grammar::field_id(grammar, "name");
    t->definition = grammar::field_id(grammar, "definition");
    t->body = grammar::field_id(grammar, "body");
    uint32_t n = ts_language_symbol_count(grammar);
    t->by_symbol.assign(n, nullptr);
    t->row_bits.assign(n, 0);
    for (uint32_t s = 0; s < n; ++s) {
      if (ts_language_symbol_type(grammar, static_cast<TSSymbol>(s)) != TSSymbolTypeRegular) continue;
      const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(s));
      for (const Row& r : lr->second.rows)
        if (std::strcmp(r.type, name) == 0) t->by_symbol[s] = &r;
      t->row_bits[s] = t->by_symbol[s] != nullptr;
    }
    slot = std::move(t);
  }
  return slot.get();
}

TSNode field(TSNode n, const char* name) { return grammar::child_by_field(n, name); }
// The child in field `id` (0: the grammar has no such field).
TSNode field(TSNode n, TSFieldId id) {
  return id && !ts_node_is_null(n) ? ts_node_child_by_field_id(n, id) : TSNode{};
}

bool has_named_child_of_type(TSNode n, const char* type) {
  uint32_t k = ts_node_named_child_count(n);
  for (uint32_t i = 0; i < k; ++i)
    if (std::strcmp(ts_node_type(ts_node_named_child(n, i)), type) == 0) return true;
  return false;
}

Span span_of(TSNode n) {
  return {ts_node_start_byte(n), ts_node_end_byte(n), ts_node_start_point(n).row, ts_node_end_point(n).row};
}

struct Ctx {
  std::vector<StructureItem>* target;
  std::string_view host_kind;  // kind of the nearest reported ancestor, "" at file level
  TSNode parent;
};

// The walk's position: a tree cursor, or an entry of a caller's pre-order table.
class CursorNav {
 public:
  explicit CursorNav(TSNode root) : cursor_(root) {}
  bool down() { return ts_tree_cursor_goto_first_child(cursor_.get()); }
  bool next() { return ts_tree_cursor_goto_next_sibling(cursor_.get()); }
  void up() { ts_tree_cursor_goto_parent(cursor_.get()); }
  TSNode node() const { return ts_tree_cursor_current_node(cursor_.get()); }
  bool wanted() const { return true; }

 private:
  mutable grammar::Cursor cursor_;
};

// Bit i of a set of node ids kept a bit per node.
inline bool has_bit(const std::vector<uint64_t>& bits, uint32_t i) { return bits[i >> 6] >> (i & 63) & 1; }

class TableNav {
 public:
  // `wanted` marks the nodes that are rows or hold one: the walk enters no
  // other subtree, as nothing in it would be reported.
  TableNav(const NodeTable& t, std::vector<uint64_t> wanted) : t_(t), at_(t.root()), wanted_(std::move(wanted)) {}
  bool down() { return step(t_.first_child(at_)); }
  bool next() { return step(t_.next_sibling(at_)); }
  void up() { at_ = t_.parent(at_); }
  TSNode node() const { return t_.node(at_); }
  bool named() const { return t_.named(at_); }
  TSSymbol symbol() const { return t_.symbol(at_); }
  bool wanted() const { return wanted_.empty() || has_bit(wanted_, at_); }
  NodeTable::Id id() const { return at_; }
  // The child of node i in field f by its id: kNone when absent, kAsk where
  // the table does not tell.
  NodeTable::Id field(NodeTable::Id i, TSFieldId f) const { return t_.field(i, f); }
  TSNode node_of(NodeTable::Id i) const { return i == NodeTable::kNone ? TSNode{} : t_.node(i); }

 private:
  bool step(NodeTable::Id to) {
    if (to == NodeTable::kNone) return false;
    at_ = to;
    return true;
  }
  const NodeTable& t_;
  NodeTable::Id at_;
  std::vector<uint64_t> wanted_;  // a bit per node
};

// The nodes of the table that are rows or have one below them; empty (every
// node wanted) where the tree is as deep as the walk's limit, so that such a
// tree fails in the walk as it would without the marks.
// A marked node's ancestors are all marked, so the rows may come in any order.
void mark_with_ancestors(const NodeTable& t, NodeTable::Id i, std::vector<uint64_t>& wanted) {
  for (NodeTable::Id a = i; a != NodeTable::kNone && !has_bit(wanted, a); a = t.parent(a))
    wanted[a >> 6] |= uint64_t(1) << (a & 63);
}

template <class EachRow>
std::vector<uint64_t> wanted_from(const NodeTable& t, EachRow&& each_row) {
  std::vector<uint64_t> wanted;
  if (t.max_depth() >= static_cast<uint32_t>(host_recursion_limit())) return wanted;
  // A bit per node: an eighth of the bytes to clear of a flag per node.
  wanted.assign((t.size() + 63) / 64, 0);
  each_row([&](NodeTable::Id i) { mark_with_ancestors(t, i, wanted); });
  return wanted;
}

std::vector<uint64_t> wanted_nodes(const NodeTable& t, const SymbolTable& rows) {
  return wanted_from(t, [&](auto mark) {
    const size_t n = t.size();
    for (NodeTable::Id i = 0; i < n; ++i)
      if (rows.row(t.symbol(i))) mark(i);
  });
}

// wanted_nodes(t, ...) from the ids of the nodes that are rows.
std::vector<uint64_t> wanted_nodes(const NodeTable& t, const std::vector<NodeTable::Id>& row_nodes) {
  return wanted_from(t, [&](auto mark) {
    for (NodeTable::Id i : row_nodes) mark(i);
  });
}

template <class Nav>
class Walker {
 public:
  Walker(std::string_view src, const SymbolTable& t, const ProcessConfig& cfg, ProcessResult& out, Nav& nav)
      : src_(src), t_(t), cfg_(cfg), out_(out), nav_(nav) {}

  void run(TSNode root) {
    children({&out_.structure, "", root});
    // Only hoisted members come out of order; a file without them is
    // already sorted and costs no sort buffer.
    auto by_start = [](const StructureItem& a, const StructureItem& b) { return a.span.start_byte < b.span.start_byte; };
    if (!std::is_sorted(out_.structure.begin(), out_.structure.end(), by_start))
      std::stable_sort(out_.structure.begin(), out_.structure.end(), by_start);
  }

 private:
  std::string text(TSNode n) const { return grammar::node_text(n, src_); }

  // Whether node n, where the walk stands, has a named child of `type`. Over
  // a table the children are stepped through in place: tree-sitter finds
  // the i-th named child by a scan from the first.
  bool has_named_child(TSNode n, const char* type) {
    if constexpr (std::is_same_v<Nav, TableNav>) {
      if (!nav_.down()) return false;
      bool found = false;
      const TSLanguage* lang = ts_tree_language(n.tree);
      do found = nav_.named() && std::strcmp(ts_language_symbol_name(lang, nav_.symbol()), type) == 0;
      while (!found && nav_.next());
      nav_.up();
      return found;
    } else {
      return has_named_child_of_type(n, type);
    }
  }

  void children(const Ctx& ctx) {
    if (!nav_.down()) return;
    do visit(ctx);
    while (nav_.next());
    nav_.up();
  }

  std::string_view kind_for(const Row& r, std::string_view host) const {
    if (r.flags & kFunctionLike) {
      const auto& hosts = t_.lang->method_hosts;
      if (std::find(hosts.begin(), hosts.end(), host) != hosts.end()) return "Method";
    }
    return r.kind;
  }

  // The table id of the current node (kAsk off a table).
  NodeTable::Id here() const {
    if constexpr (std::is_same_v<Nav, TableNav>) return nav_.id();
    return NodeTable::kAsk;
  }
  // The table id of the child of node `at` in field f: kAsk where the table
  // does not tell or `at` is unknown.
  NodeTable::Id field_id(NodeTable::Id at, TSFieldId f) const {
    if constexpr (std::is_same_v<Nav, TableNav>)
      if (at != NodeTable::kAsk && at != NodeTable::kNone) return nav_.field(at, f);
    return NodeTable::kAsk;
  }
  // The child of `n` in field f; `at` is n's table id (kAsk: unknown).
  TSNode field_of(TSNode n, NodeTable::Id at, TSFieldId f) const {
    if constexpr (std::is_same_v<Nav, TableNav>)
      if (NodeTable::Id c = field_id(at, f); c != NodeTable::kAsk) return nav_.node_of(c);
    return field(n, f);
  }

  // `def_at` is def's table id (kAsk: unknown).
  StructureItem make(const Row& r, TSNode def, TSNode span_node, std::string_view host,
                     NodeTable::Id def_at = NodeTable::kAsk) const {
    StructureItem item;
    // The walk stands on the span's node.
    if constexpr (std::is_same_v<Nav, TableNav>) item.node = nav_.id();
    item.kind = std::string(kind_for(r, host));
    TSNode name = field_of(def, def_at, t_.name);
    if (!ts_node_is_null(name)) item.name = text(name);
    item.span = span_of(span_node);
    return item;
  }

  // The current node and its row; false for a token (an unnamed node), which
  // holds no declarations.
  bool current(TSNode& n, const Row*& r) const {
    if constexpr (std::is_same_v<Nav, TableNav>) {
      if (!nav_.named()) return false;
      n = nav_.node();
      r = t_.row(nav_.symbol());
    } else {
      n = nav_.node();
      if (!ts_node_is_named(n)) return false;
      r = t_.row(ts_node_symbol(n));
    }
    return true;
  }

  void visit(const Ctx& ctx) {
    if (!nav_.wanted()) return;
    DepthGuard::Enter enter(guard_);
    TSNode n;
    const Row* r = nullptr;
    if (!current(n, r)) return;
    if (!r) return children({ctx.target, ctx.host_kind, n});
    switch (r->role) {
      case Role::Import:
        if (cfg_.imports) add_import(*r, n);
        return;
      case Role::Hoist:
        return children({&out_.structure, "", n});
      case Role::Wrapper: {
        const NodeTable::Id inner_at = field_id(here(), t_.definition);
        TSNode inner = field_of(n, here(), t_.definition);
        const Row* ir = ts_node_is_null(inner) ? nullptr : t_.row(ts_node_symbol(inner));
        if (!ir || ir->role != Role::Decl) return children({ctx.target, ctx.host_kind, n});
        StructureItem item = make(*ir, inner, n, ctx.host_kind, inner_at);
        Ctx in{&item.children, item.kind, n};
        // The wrapped definition is this item: walk its members, not it.
        if (nav_.down()) {
          do {
            if (ts_node_eq(nav_.node(), inner))
              children({&item.children, item.kind, inner});
            else
              visit(in);
          } while (nav_.next());
          nav_.up();
        }
        if (cfg_.structure) ctx.target->push_back(std::move(item));
        return;
      }
      case Role::Decl:
        break;
    }
    if ((r->flags & kBoundOnly) && std::strcmp(ts_node_type(ctx.parent), "variable_declarator") != 0)
      return children({ctx.target, ctx.host_kind, n});
    // A body-less `mod x;` is an import the statement finder reports; leave it to it.
    if ((r->flags & kModOrImport) && ts_node_is_null(field(n, t_.body))) return;
    StructureItem item = make(*r, n, n, ctx.host_kind, here());
    children({&item.children, item.kind, n});
    if (cfg_.structure) ctx.target->push_back(std::move(item));
  }

  void add_import(const Row& r, TSNode n) {
    switch (r.import) {
      case ImportStyle::Python:
        out_.imports.push_back({text(n), has_named_child(n, "wildcard_import")});
        break;
      case ImportStyle::Js: {
        bool star = false;
        uint32_t k = ts_node_named_child_count(n);
        for (uint32_t i = 0; i < k && !star; ++i) {
          TSNode ch = ts_node_named_child(n, i);
          star = std::strcmp(ts_node_type(ch), "import_clause") == 0 && has_named_child_of_type(ch, "namespace_import");
        }
        out_.imports.push_back({text(n), star});
        break;
      }
      case ImportStyle::Java:
        out_.imports.push_back({text(n), has_named_child(n, "asterisk")});
        break;
      case ImportStyle::RustUse: {
        TSNode arg = field(n, "argument");
        bool star = !ts_node_is_null(arg) && std::strcmp(ts_node_type(arg), "use_wildcard") == 0;
        out_.imports.push_back({text(n), star});
        break;
      }
      case ImportStyle::Go: {
        uint32_t k = ts_node_named_child_count(n);
        for (uint32_t i = 0; i < k; ++i) {
          TSNode ch = ts_node_named_child(n, i);
          const char* t = ts_node_type(ch);
          if (std::strcmp(t, "import_spec") == 0) {
            go_import(ch, text(n));
          } else if (std::strcmp(t, "import_spec_list") == 0) {
            uint32_t m = ts_node_named_child_count(ch);
            for (uint32_t j = 0; j < m; ++j) {
              TSNode import_node = ts_node_named_child(ch, j);
              if (std::strcmp(ts_node_type(import_node), "import_spec") == 0) go_import(import_node, "import " + text(import_node));
            }
          }
        }
        break;
      }
      case ImportStyle::None:
        break;
    }
  }

  void go_import(TSNode import_node, std::string source) {
    TSNode name = field(import_node, "name");
    bool dot = !ts_node_is_null(name) && std::strcmp(ts_node_type(name), "dot") == 0;
    out_.imports.push_back({std::move(source), dot});
  }

  std::string_view src_;
  const SymbolTable& t_;
  const ProcessConfig& cfg_;
  ProcessResult& out_;
  Nav& nav_;
  DepthGuard guard_;
};

}  // namespace

ProcessResult process(TSNode root, std::string_view source, const ProcessConfig& config) {
  ProcessResult out;
  if (ts_node_is_null(root) || (!config.structure && !config.imports)) return out;
  const SymbolTable* t = symbol_table(config.language, ts_tree_language(root.tree));
  if (!t) return out;
  CursorNav nav(root);
  Walker<CursorNav>(source, *t, config, out, nav).run(root);
  return out;
}

namespace {

// The walk over a table; wanted(rows) marks the nodes it enters.
template <class Wanted>
ProcessResult process_table(const NodeTable& table, std::string_view source, const ProcessConfig& config,
                            Wanted&& wanted) {
  ProcessResult out;
  if (table.root() == NodeTable::kNone || (!config.structure && !config.imports)) return out;
  TSNode root = table.node(table.root());
  const SymbolTable* t = symbol_table(config.language, ts_tree_language(root.tree));
  if (!t) return out;
  TableNav nav(table, wanted(*t));
  Walker<TableNav>(source, *t, config, out, nav).run(root);
  return out;
}

}  // namespace

ProcessResult process(const NodeTable& table, std::string_view source, const ProcessConfig& config) {
  return process_table(table, source, config, [&](const SymbolTable& rows) { return wanted_nodes(table, rows); });
}

const std::vector<uint8_t>& row_symbols(std::string_view language, const TSLanguage* grammar) {
  static const std::vector<uint8_t> none;
  const SymbolTable* t = symbol_table(language, grammar);
  return t ? t->row_bits : none;
}

ProcessResult process(const NodeTable& table, std::string_view source, const ProcessConfig& config,
                      const std::vector<NodeTable::Id>& row_nodes) {
  return process_table(table, source, config, [&](const SymbolTable&) { return wanted_nodes(table, row_nodes); });
}

ProcessResult process(std::string_view source, const ProcessConfig& config) {
  auto tree = grammar::parse(config.language, source);
  if (!tree) return {};
  return process(ts_tree_root_node(tree.get()), source, config);
}

sorvo::Value to_value(const StructureItem& item) {
  sorvo::Array children;
  children.reserve(item.children.size());
  for (const auto& ch : item.children) children.push_back(to_value(ch));
  sorvo::Object span;
  span.push("start_byte", item.span.start_byte);
  span.push("end_byte", item.span.end_byte);
  span.push("start_line", item.span.start_line);
  span.push("end_line", item.span.end_line);
  sorvo::Object o;
  o.push("kind", item.kind);
  o.push("name", item.name);
  o.push("span", std::move(span));
  o.push("children", std::move(children));
  return o;
}

sorvo::Value to_value(const ImportItem& item) {
  sorvo::Object o;
  o.push("source", item.source);
  o.push("is_wildcard", item.is_wildcard);
  return o;
}

sorvo::Value to_value(const ProcessResult& result) {
  sorvo::Array s, i;
  for (const auto& it : result.structure) s.push_back(to_value(it));
  for (const auto& it : result.imports) i.push_back(to_value(it));
  sorvo::Object o;
  o.push("structure", std::move(s));
  o.push("imports", std::move(i));
  return o;
}

}  // namespace sorvo::lang_pack
