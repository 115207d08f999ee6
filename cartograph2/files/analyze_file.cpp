#include "cartograph2/files/analyze_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "cartograph2/declarations/declaration_passes.h"
#include "cartograph2/declarations/flat_view.h"
#include "cartograph2/declarations/structure_tree.h"
#include "cartograph2/declarations/synthesize_types.h"
#include "cartograph2/files/file_tables.h"
#include "cartograph2/files/posix_path.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/definition_nav.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "cartograph2/syntax/extract_tables.h"
#include "cartograph2/syntax/extractors.h"
#include "cartograph2/syntax/site_scan.h"
#include "cartograph2/files/cpp_header_probe.h"
#include "cartograph2/resolution/ordered.h"
#include "cartograph2/syntax/view_set.h"
#include "common/errors.h"
#include "common/file_read.h"
#include "common/grammar.h"
#include "common/lang_pack.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

// Member names as views of known length: a key is then made without a
// strlen or a call.
using namespace std::string_view_literals;

namespace {

// Each analysing thread reads its files into one buffer it keeps, so a file
// costs no allocation and no fresh pages; a buffer grown past this by an
// unusually large file is given back after it.
constexpr size_t kKeptReadBuffer = size_t(1) << 20;

// The lists a file's analysis gathers before its records are made, kept by
// each analysing thread from file to file for their capacity; kept only
// while their storage together stays within kKeptScratch, so that no thread
// holds much more than a typical file needs.
constexpr size_t kKeptScratch = size_t(128) << 10;

// A line of a scope's flow.
struct FlowLine {
  int64_t line;
  Value text;  // a string
  int64_t indent;
};
struct ScopedFlowLine {
  uint32_t scope;  // its position in the scope table
  FlowLine line;
};

struct Scratch {
  std::vector<int64_t> indents;
  FileSites sites;
  std::vector<MentionSite> mentions;
  std::vector<SyntaxView::Id> row_nodes;  // the nodes the language pack reports from
  std::vector<ScopedFlowLine> flow;
  std::vector<uint32_t> flow_order;  // positions in `flow`, grouped by scope
  bool busy = false;

  template <class T>
  static size_t bytes(const std::vector<T>& v) { return v.capacity() * sizeof(T); }
  template <class T>
  static void drop(std::vector<T>& v) { std::vector<T>().swap(v); }
  // Empties the lists; frees them all when they hold more than kept.
  void release() {
    indents.clear();
    sites.calls.clear();
    sites.assigns.clear();
    sites.flows.clear();
    sites.css.clear();
    mentions.clear();
    row_nodes.clear();
    flow.clear();
    flow_order.clear();
    if (bytes(indents) + bytes(sites.calls) + bytes(sites.assigns) + bytes(sites.flows) + bytes(sites.css) +
            bytes(mentions) + bytes(row_nodes) + bytes(flow) + bytes(flow_order) > kKeptScratch) {
      drop(indents);
      drop(sites.calls);
      drop(sites.assigns);
      drop(sites.flows);
      drop(sites.css);
      drop(mentions);
      drop(row_nodes);
      drop(flow);
      drop(flow_order);
    }
    busy = false;
  }
};

// This thread's scratch for the analysis under way, or a fresh one when an
// analysis runs inside another.
class ScratchLease {
 public:
  ScratchLease() {
    thread_local Scratch kept;
    if (!kept.busy) {
      s_ = &kept;
      kept.busy = true;
    } else {
      own_ = std::make_unique<Scratch>();
      s_ = own_.get();
    }
  }
  ~ScratchLease() {
    if (!own_) s_->release();
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() const { return *s_; }

 private:
  Scratch* s_;
  std::unique_ptr<Scratch> own_;
};

// The longest line in code points, lines split at every str.splitlines() boundary.
// ASCII bytes, nearly all of any source file, are taken without decoding.
bool overlong_in(std::string_view text) {
  size_t run = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    if (b < 0x80) ++i;
    else c = text::next_cp(text, i);
    switch (c) {
      case U'\n': case U'\r': case U'\v': case U'\f': case 0x1C: case 0x1D: case 0x1E:
      case 0x85: case 0x2028: case 0x2029:
        run = 0;
        continue;
      default:
        if (++run > MAX_ANALYZED_LINE) return true;
    }
  }
  return false;
}

// Indent of each line, lines split at "\n" only (the rows the parser numbers);
// a line's closing "\r" is not part of its indent. False, with `out` left
// partial, when a line is too long to analyse: "\n" is one of the
// str.splitlines() boundaries and no line has more code points than bytes,
// so only a "\n"-separated piece longer than the limit in bytes needs the
// exact count.
bool line_indents(std::string_view text, std::vector<int64_t>& out) {
  // The ASCII answers of text::is_space, looked up instead of called.
  static const std::array<bool, 128> ascii_space = [] {
    std::array<bool, 128> t{};
    for (char32_t c = 0; c < 128; ++c) t[c] = text::is_space(c);
    return t;
  }();
  out.clear();
  out.reserve(text.size() / 32 + 1);
  const char* const p = text.data();
  const size_t size = text.size();
  size_t start = 0;
  for (;;) {
    const void* nl = std::memchr(p + start, '\n', size - start);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) : size;
    std::string_view line(p + start, end - start);
    if (line.size() > MAX_ANALYZED_LINE && overlong_in(line)) return false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    int64_t n = 0;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // Indentation is mostly runs of spaces: eight bytes per test, up to
      // the first byte that is not one.
      while (i + 8 <= line.size()) {
        uint64_t w;
        std::memcpy(&w, line.data() + i, 8);
        const uint64_t other = w ^ 0x2020202020202020ULL;
        const size_t k = other ? static_cast<size_t>(__builtin_ctzll(other)) >> 3 : 8;
        i += k;
        n += static_cast<int64_t>(k);
        if (k < 8) break;
      }
    }
    while (i < line.size()) {
      unsigned char b = static_cast<unsigned char>(line[i]);
      if (b < 0x80) {
        if (!ascii_space[b]) break;
        ++i;
      } else if (!text::is_space(text::next_cp(line, i))) {
        break;
      }
      ++n;
    }
    out.push_back(n);
    if (!nl) break;
    start = end + 1;
  }
  return true;
}

const Value& field(const Value& rec, std::string_view key) {
  const Value* v = rec.get(key);
  if (!v) throw sorvo::KeyError(std::string(key));
  return *v;
}
using syntax::view_hash;

// An insertion-ordered map from names to entries, looked up by view. Each
// name is held once, in the items, as the key its record will take over; a table of a few items is scanned, a
// larger one finds them through a hash index of their positions. Records
// come in source order, so most look-ups repeat the one before and are
// answered at once.
template <class Entry>
class OrderedTable {
 public:
  Entry& open(std::string_view key) { return items_[position(key)].second; }
  // The position of key's item, made when it is new.
  size_t position(std::string_view key) {
    if (last_ < items_.size() && items_[last_].first == key) return last_;
    if (size_t at = find(key); at != kMissing) return last_ = at;
    last_ = items_.size();
    if (items_.empty()) items_.reserve(4);  // tables of one or two names are rare
    items_.emplace_back(Key(key), Entry{});
    if (index_.built()) index_.insert(view_hash(key), static_cast<uint32_t>(last_), items_.size());
    else if (items_.size() > kScanned) index_all();
    return last_;
  }
  std::vector<std::pair<Key, Entry>>& items() { return items_; }

 private:
  static constexpr size_t kScanned = 8;
  static constexpr size_t kMissing = SIZE_MAX;
  size_t find(std::string_view key) const {
    if (!index_.built()) {
      for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].first == key) return i;
      return kMissing;
    }
    uint32_t at = index_.find(view_hash(key), [&](uint32_t pos) { return items_[pos].first == key; });
    return at == resolution::PositionIndex::npos ? kMissing : at;
  }
  void index_all() {
    index_.reserve(items_.size() * 2);
    for (size_t i = 0; i < items_.size(); ++i) index_.insert(view_hash(items_[i].first), static_cast<uint32_t>(i), i + 1);
  }
  std::vector<std::pair<Key, Entry>> items_;
  resolution::PositionIndex index_;
  size_t last_ = SIZE_MAX;
};

// _scope_defs: scope key -> (name -> list of DefEntry).
using ScopeDefs = OrderedTable<OrderedTable<Array>>;

Object scope_defs_object(ScopeDefs& defs) {
  Object out;
  out.items().reserve(defs.items().size());
  for (auto& [scope, names] : defs.items()) {
    Object by_name;
    by_name.items().reserve(names.items().size());
    for (auto& [name, list] : names.items()) by_name.push(std::move(name), std::move(list));
    out.push(std::move(scope), std::move(by_name));
  }
  return out;
}

Object def_entry(BoundName& bind, int64_t line, int64_t indent, const std::string_view* scope) {
  Object e;
  e.items().reserve(4 + (scope != nullptr) + bind.aug);
  e.push("line"sv, line);
  e.push("rhs"sv, std::move(bind.rhs));
  e.push("kind"sv, std::move(bind.kind));
  e.push("indent"sv, indent);
  if (scope) e.push("scope"sv, *scope);
  if (bind.aug) e.push("aug"sv, true);
  return e;
}

// _scope_flow: scope key -> the scope's flow lines, sorted and capped once all are in.
// The lines of every scope are gathered in one list, each with its scope's
// position in the table, and grouped by scope at the end: no list per scope.
using ScopeFlow = OrderedTable<std::monostate>;

// The records of one scope's lines, the lines at positions `at` of `lines`.
Array flow_records(std::vector<ScopedFlowLine>& lines, std::span<uint32_t> at) {
  // Most scopes hold lines of one kind, already in order: no sort, and no
  // buffer for one.
  auto by_line = [&](uint32_t a, uint32_t b) { return lines[a].line.line < lines[b].line.line; };
  if (!std::is_sorted(at.begin(), at.end(), by_line)) std::stable_sort(at.begin(), at.end(), by_line);
  size_t kept = std::min(at.size(), BODY_MAX_PER_SCOPE);
  Array out;
  out.reserve(kept + (at.size() > kept));
  for (size_t i = 0; i < kept; ++i) {
    FlowLine& l = lines[at[i]].line;
    Object f;
    f.items().reserve(3);
    f.push("line"sv, l.line);
    f.push("text"sv, std::move(l.text));
    f.push("indent"sv, l.indent);
    out.emplace_back(std::move(f));
  }
  if (at.size() > kept) {
    Object tail;
    tail.items().reserve(2);
    tail.push("line"sv, lines[at.back()].line.line);
    tail.push("text"sv, "... (+" + std::to_string(at.size() - kept) + " more)");
    out.emplace_back(std::move(tail));
  }
  return out;
}

// `lines` (each with its scope's position in `flow`) grouped by scope, in
// the table's order, each scope's lines in the order they came. Only their
// positions are grouped: each line moves once, into its record.
Object scope_flow_object(ScopeFlow& flow, std::vector<ScopedFlowLine>& lines, std::vector<uint32_t>& order) {
  auto& scopes = flow.items();
  std::vector<uint32_t> first(scopes.size() + 1, 0);
  for (const ScopedFlowLine& l : lines) ++first[l.scope + 1];
  for (size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<uint32_t> next(first.begin(), first.end() - 1);
  order.resize(lines.size());
  for (uint32_t k = 0; k < lines.size(); ++k) order[next[lines[k].scope]++] = k;
  Object out;
  out.items().reserve(scopes.size());
  for (size_t i = 0; i < scopes.size(); ++i)
    out.push(std::move(scopes[i].first), flow_records(lines, std::span<uint32_t>(order.data() + first[i], first[i + 1] - first[i])));
  return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

Array import_records(const lang_pack::ProcessResult& pack, const SyntaxView& view, std::string_view lang) {
  Array imports;
  for (const lang_pack::ImportItem& it : pack.imports) {
    Object r;
    r.push("source"sv, it.source);
    r.push("is_wildcard"sv, it.is_wildcard);
    imports.emplace_back(std::move(r));
  }
  using Finder = Array (*)(const SyntaxView&, std::string_view);
  for (Finder finder : {Finder(&find_require_imports), Finder(&find_statement_imports),
                        Finder(&find_call_based_imports), Finder(&find_reexport_imports)}) {
    Array more = finder(view, lang);
    for (Value& v : more) imports.push_back(std::move(v));
  }
  if (lang == "go" && imports.size() > 1) {
    Array single;
    for (const Value& v : imports) {
      const Value& s = field(v, "source");
      if (!s.is_string() || text::lstrip(s.as_string()).substr(0, 8) != "import (") single.push_back(v);
    }
    if (!single.empty()) imports = std::move(single);
  }
  return imports;
}


void add_kinds(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
  if (from.size() > to.size()) to.resize(from.size(), 0);
  for (size_t i = 0; i < from.size(); ++i) to[i] |= from[i];
}

// The kinds of node the table scans of a file's analysis visit (the site
// scan, type and function synthesis, statement imports, the mentions'
// scope passes), made once per
// thread for each of the few grammar and language pairs last asked. A scan
// that asks for a kind left out reads the whole table, so a stale or empty
// entry costs time, never a result.
const SyntaxView::Kinds& scanned_kinds(const SyntaxView& view, const std::string& lang) {
  struct Entry {
    const TSLanguage* grammar = nullptr;
    std::string lang;
    std::shared_ptr<const syntax::Tables> tables;
    SyntaxView::Kinds kinds;
  };
  // On the heap: the library's static thread-local block is nearly full.
  struct Memo {
    std::array<Entry, 4> entries;
    size_t next = 0;
  };
  thread_local std::unique_ptr<Memo> held;
  if (!held) held = std::make_unique<Memo>();
  std::array<Entry, 4>& memo = held->entries;
  size_t& next = held->next;
  std::shared_ptr<const syntax::Tables> tables = syntax::current();
  for (const Entry& e : memo)
    if (e.grammar == view.language() && e.tables == tables && e.lang == lang) return e.kinds;
  Entry& e = memo[next];
  next = (next + 1) % memo.size();
  e.grammar = view.language();
  e.lang = lang;
  e.tables = tables;
  e.kinds = {};
  try {
    SyntaxView::Kinds k = type_synthesis_kinds(view, lang);
    add_kinds(k.bits, file_site_kinds(view, lang, lang == "python"));
    const auto& synth_fn = defnav::kinds(view.language()).synth_fn;
    if (auto it = synth_fn.find(lang); it != synth_fn.end()) add_kinds(k.bits, it->second.bits());
    const syntax::LangRows& R = tables->rows(tables->lang(view.language()).lang, lang);
    if (R.has_statement_import) add_kinds(k.bits, R.statement_import.bits());
    add_kinds(k.bits, lang_pack::row_symbols(lang, view.language()));
    if (std::vector<uint8_t> binders = mention_scope_kinds(view, lang); !binders.empty()) {
      add_kinds(k.bits, binders);
      // The Python pass looks for anonymous parents above the nodes that act.
      k.note_anonymous_parents = lang != "python";
    }
    e.kinds = std::move(k);
  } catch (const std::exception&) {
    // The scans report what is missing when they run.
  }
  return e.kinds;
}

}  // namespace

const char* FileReadError::host_type_name() const {
  switch (err) {
    case ENOENT: return "FileNotFoundError";
    case EISDIR: return "IsADirectoryError";
    case ENOTDIR: return "NotADirectoryError";
    case EACCES: case EPERM: return "PermissionError";
    case EINTR: return "InterruptedError";
    case EAGAIN: return "BlockingIOError";
    default: return "OSError";
  }
}

std::string FileReadError::host_message() const {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
         text::repr(text::decode_utf8_replace(path));
}

void ensure_analysis_tables_loaded() {
  ensure_files_tables_loaded();
  syntax::ensure_loaded();
  dialect_tables::ensure_loaded();
}

std::optional<Object> analyze_file(std::string_view path, std::optional<std::string_view> base,
                                   FileCalls* calls_apart) {
  if (language_for_filename(posix::last_component(path)).empty()) return std::nullopt;
  thread_local std::string bytes;
  struct GiveBack {
    ~GiveBack() {
      if (bytes.capacity() > kKeptReadBuffer) std::string().swap(bytes);
    }
  } give_back;
  std::string p(path);
  if (!read_file_bytes(p, bytes)) throw FileReadError(errno, p);
  return analyze_source(path, base, bytes, calls_apart);
}

std::optional<Object> analyze_source(std::string_view path, std::optional<std::string_view> base,
                                     std::string_view bytes, FileCalls* calls_apart) {
  std::string_view file_name = posix::last_component(path);
  std::string lang = language_for_filename(file_name);
  if (lang.empty()) return std::nullopt;

  // The text as decoded; a copy only when the bytes are not valid UTF-8.
  std::string decoded;
  std::string_view text = sorvo::text::valid_or_decoded(bytes, decoded);
  ScratchLease lease;
  Scratch& scratch = *lease;
  // One row per "\n"-separated line: their count is the line count.
  std::vector<int64_t>& indents = scratch.indents;
  if (!line_indents(text, indents)) return std::nullopt;

  const FileTables& tables = files_tables();
  if (lang == "c" && file_extension_lower(file_name) == ".h" && tables.cpp_only_re &&
      (tables.cpp_only_stock ? cpp_only_search(*tables.cpp_only_re, text) : tables.cpp_only_re->search(text).has_value()))
    lang = "cpp";

  // Everything the parser allocates for this file, the embedded style
  // sheets' trees included, is thrown away at once when the analysis ends,
  // after the tree and every walk over it.
  grammar::TreeArena arena;
  grammar::TreePtr tree = grammar::parse(lang, bytes);
  if (!tree) throw sorvo::ValueError("no grammar for language " + text::repr(lang));
  TSNode root = ts_tree_root_node(tree.get());

  // One flattened walk of the tree serves the language pack, the declaration
  // passes and every extractor below.
  SyntaxView full_view(root, bytes);
  if (full_view.root() != SyntaxView::kNone) full_view.index_kinds(scanned_kinds(full_view, lang));
  const SyntaxView& view = full_view;
  // The language pack's rows listed from the kind index, not by a scan of
  // the whole table through its interface.
  std::vector<SyntaxView::Id>& row_nodes = scratch.row_nodes;
  row_nodes.clear();
  if (const std::vector<uint8_t>& rows = lang_pack::row_symbols(lang, view.language()); !rows.empty())
    view.each_of(rows, false, [&](SyntaxView::Id i) { row_nodes.push_back(i); });
  lang_pack::ProcessResult pack =
      lang_pack::process(ViewNodeTable(view), bytes, lang_pack::ProcessConfig{lang, true, true}, row_nodes);
  DeclarationTree decl = build_declaration_tree(root, bytes, lang, pack.structure, &view, false);
  StructureTree& structure = decl.tree;

  // Attribution sees the tagged tree before any CSS node is added.
  auto indent_of = [&](int64_t line) -> int64_t {
    return line >= 1 && static_cast<size_t>(line) <= indents.size() ? indents[static_cast<size_t>(line - 1)] : 0;
  };

  // One pass over the view's nodes for the extractors that visit chosen kinds.
  FileSites& sites = scratch.sites;
  file_sites(view, lang, lang == "python", sites);
  FileCalls calls;
  Array mentions;
  ScopeDefs scope_defs;
  ScopeFlow scope_flow;
  std::vector<ScopedFlowLine>& flow_lines = scratch.flow;
  // The tree's nodes, until a style sheet's rules are added to it.
  FlatView flat = flatten_for_call_attribution(structure);
  {
    SpanIndex spans(flat);
    // Views into the tree, which stays as it is until the tables are filled.
    syntax::ViewSet containers;
    for (const Value* n : flat)
      if (!node::is_callable(*n)) containers.insert(node::qualified_name(*n));

    auto caller_of = [&](int64_t offset) {
      auto q = spans.enclosing_function(offset);
      return q ? *q : std::string_view("<module>");
    };
    auto skey = [&](int64_t offset) {
      const Value* n = spans.enclosing_scope(offset);
      return n ? node::qualified_name(*n) : std::string_view("<module>");
    };
    auto okey = [&](int64_t offset) -> std::string_view {
      if (auto t = spans.enclosing_type(offset)) return *t;
      const std::string_view s = skey(offset);
      for (std::string_view sep : {std::string_view("::"), std::string_view(".")}) {
        size_t pos = s.rfind(sep);
        std::string_view head = pos == std::string_view::npos ? std::string_view() : s.substr(0, pos);
        if (!head.empty() && containers.contains(head)) return head;
      }
      size_t pos = s.rfind("::");
      std::string_view head = pos == std::string_view::npos ? std::string_view() : s.substr(0, pos);
      return head.empty() ? std::string_view("<module>") : head;
    };

    std::vector<CallSite>& call_list = sites.calls;
    calls.rows.reserve(call_list.size());
    // Positions into calls.callers by name; calls come in source order, so
    // most repeat the caller before.
    resolution::PositionIndex caller_index;
    uint32_t last_caller = resolution::PositionIndex::npos;
    for (CallSite& raw : call_list) {
      auto q = spans.enclosing_function(raw.start_byte);
      const std::string_view caller = q ? *q : std::string_view("<module>");
      if (last_caller == resolution::PositionIndex::npos || calls.callers[last_caller].as_string() != caller) {
        const uint32_t h = view_hash(caller);
        last_caller = caller_index.find(h, [&](uint32_t pos) { return calls.callers[pos].as_string() == caller; });
        if (last_caller == resolution::PositionIndex::npos) {
          last_caller = static_cast<uint32_t>(calls.callers.size());
          calls.callers.emplace_back(caller);
          caller_index.insert(h, last_caller, calls.callers.size());
        }
      }
      CallRow& c = calls.rows.emplace_back();
      c.caller = last_caller;
      c.callee = std::move(raw.callee_path);
      c.line = raw.line;
      c.indent = indent_of(raw.line);
      if (raw.args) {
        c.flags |= CallRow::kArgs;
        c.args = std::move(*raw.args);
      }
      if (raw.recv_dropped) c.flags |= CallRow::kDropped;
    }
    calls.callers.shrink_to_fit();

    std::vector<MentionSite>& mention_list = scratch.mentions;
    mention_sites(view, lang, mention_list);
    mentions.reserve(mention_list.size());
    for (MentionSite& raw : mention_list) {
      Object m;
      m.items().reserve(4);
      m.push("name"sv, std::move(raw.name));
      m.push("kind"sv, raw.kind);
      m.push("line"sv, raw.line);
      m.push("scope"sv, caller_of(raw.start_byte));
      mentions.emplace_back(std::move(m));
    }

    for (AssignSite& rec : sites.assigns) {
      int64_t indent = indent_of(rec.line);
      std::string_view key = skey(rec.start_byte);
      if (!rec.binds.empty()) {
        for (BoundName& b : rec.binds)
          scope_defs.open(key).open(b.name.as_string()).emplace_back(def_entry(b, rec.line, indent, nullptr));
      } else {
        flow_lines.push_back({static_cast<uint32_t>(scope_flow.position(key)), {rec.line, std::move(rec.text), indent}});
      }
      if (rec.field)
        scope_defs.open(okey(rec.start_byte)).open(rec.field->name.as_string()).emplace_back(def_entry(*rec.field, rec.line, indent, &key));
    }

    for (FlowSite& rec : sites.flows)
      flow_lines.push_back(
          {static_cast<uint32_t>(scope_flow.position(skey(rec.start_byte))), {rec.line, std::move(rec.text), indent_of(rec.line)}});
  }

  if (lang == "python") {
    for (const EmbeddedCssBlock& block : sites.css) {
      for (const Value& rule : extract_css_rules(block.css_text, block.base_line)) {
        const Value& selector = field(rule, "selector");
        std::string qual = "css::" + replace_all(selector.as_string().str(), "::", ":");
        Object n;
        n.push("name"sv, selector);
        n.push("qualified_name"sv, qual);
        n.push("type"sv, "CssRule");
        n.push("start_line"sv, field(rule, "line"));
        n.push("end_line"sv, field(rule, "end_line"));
        n.push("children"sv, Array{});
        structure.emplace_back(std::move(n));
        flat.clear();
        scope_defs.open(qual);
        for (const Value& d : field(rule, "declarations").as_array()) {
          Object e;
          e.push("line"sv, field(d, "line"));
          e.push("rhs"sv, field(d, "value"));
          e.push("kind"sv, "css");
          e.push("indent"sv, 0);
          scope_defs.open(qual).open(field(d, "property").as_string()).emplace_back(std::move(e));
        }
      }
    }
  }

  Array imports = import_records(pack, view, lang);

  // What the internal fields tell is read before the written copy takes the tree.
  // Only the receiver pass sets _recv: without one the table is empty.
  Object recv_scopes = decl.has_receivers ? _collect_recv_scopes(structure) : Object{};
  Array static_fns;
  {
    std::vector<std::string> statics;
    if (flat.empty()) flat = flatten_for_call_attribution(structure);
    for (const Value* n : flat)
      if (node::flag(*n, "_static")) statics.emplace_back(node::qualified_name(*n));
    std::sort(statics.begin(), statics.end());
    statics.erase(std::unique(statics.begin(), statics.end()), statics.end());
    for (std::string& s : statics) static_fns.emplace_back(std::move(s));
  }

  Object out;
  out.push("path"sv, base && !base->empty() ? posix::relative_to(path, *base) : std::string(path));
  out.push("language"sv, lang);
  out.push("line_count"sv, static_cast<int64_t>(indents.size()));
  out.push("imports"sv, std::move(imports));
  out.push("structure"sv, strip_internal_fields(std::move(structure)));
  if (calls_apart) *calls_apart = std::move(calls);
  else out.push("calls"sv, calls_value_of(std::move(calls)));
  out.push("mentions"sv, std::move(mentions));
  out.push("_scope_defs"sv, scope_defs_object(scope_defs));
  out.push("_scope_flow"sv, scope_flow_object(scope_flow, flow_lines, scratch.flow_order));
  out.push("_recv_scopes"sv, std::move(recv_scopes));
  out.push("_static_fns"sv, std::move(static_fns));
  if (!decl.impl_orphans.empty()) {
    Array impls;
    for (const std::string& s : decl.impl_orphans) impls.emplace_back(s);
    out.push("_impl_types"sv, std::move(impls));
  }
  if (auto doc = extract_module_doc(view, root, bytes, lang); doc && !doc->empty()) out.push("docstring"sv, *doc);
  return out;
}

}  // namespace sorvo::cartograph2
