#include "cartograph2/resolution/overloads.h"

#include <algorithm>

#include "cartograph2/syntax/caps.h"
#include "common/depth_guard.h"

namespace sorvo::cartograph2::resolution {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // the mark of a cut argument text

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The pieces of a parameter or argument list between its top-level commas:
// brackets, string and character literals and type arguments (a "<" right
// after a name) hold theirs. A cut argument ("…" before ", " or the end)
// closes whatever it left open.
template <class Piece>
void each_piece(std::string_view text, Piece&& piece) {
  int depth = 0;
  int angles = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == kEllipsis[0] && text.compare(i, kEllipsis.size(), kEllipsis) == 0) {
      size_t after = i + kEllipsis.size();
      if (after == text.size() || text.compare(after, 2, ", ") == 0) depth = angles = 0;
      i = after - 1;
      continue;
    }
    switch (c) {
      case '"': case '\'': quote = c; break;
      case '(': case '[': case '{': ++depth; break;
      case ')': case ']': case '}': if (depth > 0) --depth; break;
      case '<':
        if (i > 0 && is_ident(text[i - 1]) && i + 1 < text.size() && text[i + 1] != '<' && text[i + 1] != '=' &&
            text[i + 1] != ' ')
          ++angles;
        break;
      case '>':
        if (angles > 0 && text[i - 1] != '-') --angles;
        break;
      case ',':
        if (depth == 0 && angles == 0) {
          piece(trim(text.substr(start, i - start)));
          start = i + 1;
        }
        break;
      default: break;
    }
  }
  piece(trim(text.substr(start)));
}

std::vector<std::string_view> split_list(std::string_view text) {
  std::vector<std::string_view> out;
  each_piece(text, [&](std::string_view p) { out.push_back(p); });
  return out;
}

// The text before a piece's top-level "=" (its default value).
std::string_view before_default(std::string_view piece, bool* has_default) {
  int depth = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    else if ((c == ')' || c == ']' || c == '}' || c == '>') && depth > 0) --depth;
    else if (c == '=' && depth == 0) {
      *has_default = true;
      return trim(piece.substr(0, i));
    }
  }
  return piece;
}

// The inside of a parameter list's outer parentheses.
std::optional<std::string_view> inside_parens(std::string_view sig) {
  size_t open = sig.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  int depth = 0;
  for (size_t i = open; i < sig.size(); ++i) {
    if (sig[i] == '(') ++depth;
    else if (sig[i] == ')' && --depth == 0) return sig.substr(open + 1, i - open - 1);
  }
  return std::nullopt;
}

void append_squeezed(std::string& out, std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
}

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Adds a file's callables whose container lies in the file itself or, with
// `foreign`, in another file (a C++ out-of-line definition).
// Each callable goes to into[1] when its container lies in another file,
// else to into[0], in walk order.
// The key is spelt only for the items a table keeps: its halves are views
// of the node table's id and of the record's name, which stay put.
struct Item {
  const SymbolId* parent;
  std::string_view name;
  Overload overload;
  PairKey key() const { return PairKey(*parent, std::string(name)); }
};
using FileOverloads = std::vector<Item>;
// PairHash of each item's key, beside it.
using KeyHashes = std::vector<size_t>;

struct Walk {
  const Str& path;
  const decltype(SymbolTables::nodes)& nodes;
  FileOverloads* into;
  DepthGuard guard;
  SymbolId id;

  void walk(const Array& list) {
    DepthGuard::Enter enter(guard);
    for (const Value& node : list) {
      const NodeMembers m(node);
      if (is_function_kind(str_member(m.type, "type"))) {
        // Spelt in place: most callables (C's free functions) have no container.
        spell_id(id, path, str_member(m.qualified_name, "qualified_name"));
        if (const SymbolId* parent = nodes.parent_of(std::string_view(id))) {
          const bool foreign = !id_in_file(*parent, path);
          // An out-of-line definition Owner::m is its owner's member m.
          std::string_view name = str_member(m.name, "name");
          if (size_t cut = name.rfind("::"); foreign && cut != std::string_view::npos) name = name.substr(cut + 2);
          into[foreign].push_back(Item{parent, name, Overload{SymbolId(id), param_shape(node)}});
        }
      }
      walk(list_member(m.children, "children"));
    }
  }
};

struct FileShare {
  FileOverloads own, foreign;
  KeyHashes own_hashes, foreign_hashes;
};

KeyHashes hashes_of(const FileOverloads& items) {
  KeyHashes out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(PairHash{}(PairView(*item.parent, item.name)));
  return out;
}

// How many keys fall under each hash, up to two: a key borne once has no
// overloads, and is never entered.
class HashTally {
 public:
  explicit HashTally(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
  }
  void add(size_t h) {
    uint64_t& s = slot(h);
    if ((s & kCount) < 2) s = (h & ~kCount) | ((s & kCount) + 1);
  }
  bool shared(size_t h) { return (slot(h) & kCount) >= 2; }

 private:
  // A slot holds a hash's upper bits and its count in the two lowest: hashes
  // alike but for those bits count as one, which only lets more keys through.
  static constexpr uint64_t kCount = 3;
  uint64_t& slot(size_t h) {
    for (size_t i = PositionIndex::mix(h) & mask_;; i = (i + 1) & mask_)
      if (slots_[i] == 0 || (slots_[i] & ~kCount) == (h & ~kCount)) return slots_[i];
  }
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
};

// The part of the keys a hash falls in when grouping is spread.
size_t part_of(size_t h, size_t parts) { return parts == 1 ? 0 : (h >> 40) % parts; }

// Items grouped by key in the order they are met, found by their hashes.
struct KeyGroups {
  struct Group {
    size_t hash;
    const Item* first;
    std::vector<Overload> list;
  };
  std::vector<Group> groups;
  std::vector<std::pair<PairKey, std::vector<Overload>>> kept;  // the groups of two or more, keyed
  PositionIndex index;  // groups by hash

  void add(Item& item, size_t h) {
    const uint32_t mixed = PositionIndex::mix(h);
    const uint32_t at = index.find(mixed, [&](uint32_t pos) {
      const Group& g = groups[pos];
      return g.hash == h && (g.first->parent == item.parent || *g.first->parent == *item.parent) &&
             g.first->name == item.name;
    });
    if (at != PositionIndex::npos) {
      groups[at].list.push_back(std::move(item.overload));
      return;
    }
    groups.push_back(Group{h, &item, {}});
    groups.back().list.push_back(std::move(item.overload));
    index.insert(mixed, static_cast<uint32_t>(groups.size() - 1), groups.size());
  }
};

FileShare file_overloads(const Value& record, const decltype(SymbolTables::nodes)& nodes) {
  FileShare share;
  if (!has_overloads(req_str(record, "language"))) return share;
  const Array& structure = opt_list(record, "structure");
  if (structure.empty()) return share;
  FileOverloads into[2];
  Walk w{req_str(record, "path"), nodes, into, {}, {}};
  w.walk(structure);
  share.own = std::move(into[0]);
  share.foreign = std::move(into[1]);
  share.own_hashes = hashes_of(share.own);
  share.foreign_hashes = hashes_of(share.foreign);
  return share;
}

void add_all(FileOverloads& items, OverloadTable& table) {
  for (Item& item : items) table[item.key()].push_back(std::move(item.overload));
  items = FileOverloads();
}

}  // namespace

bool has_overloads(std::string_view language) {
  return language == "java" || language == "csharp" || language == "cpp";
}

ParamShape param_shape(const Value& node) {
  ParamShape s;
  const Value* names = opt(node, "parameters");
  if (!names || !names->is_array()) return s;  // no parameter list was located
  s.known = true;
  const Str* sig = opt_str(node, "signature");
  std::optional<std::string_view> inner = sig ? inside_parens(*sig) : std::nullopt;
  if (!inner) {
    // Untyped: only the names, the defaults beside them.
    s.fixed = static_cast<uint32_t>(names->as_array().size());
    const Object* defaults = opt_map(node, "param_defaults");
    size_t optional = defaults ? defaults->size() : 0;
    s.required = s.fixed > optional ? s.fixed - static_cast<uint32_t>(optional) : 0;
    for (const Value& n : names->as_array()) {
      if (n.is_string()) s.key += n.as_string();
      s.key.push_back(',');
    }
    return s;
  }
  std::vector<std::string_view> pieces = split_list(*inner);
  if (pieces.size() == 1 && (pieces[0].empty() || pieces[0] == "void")) pieces.clear();
  if (!pieces.empty()) {
    std::string_view last = pieces.back();
    s.varargs = last.find("...") != std::string_view::npos || last.substr(0, 7) == "params ";
  }
  s.fixed = static_cast<uint32_t>(pieces.size() - (s.varargs ? 1 : 0));
  for (size_t i = 0; i < pieces.size(); ++i) {
    bool has_default = false;
    append_squeezed(s.key, before_default(pieces[i], &has_default));
    s.key.push_back(',');
    if (i < s.fixed && !has_default) ++s.required;
  }
  return s;
}

void add_file_overloads(const Value& record, const decltype(SymbolTables::nodes)& nodes, OverloadTable& table) {
  FileShare share = file_overloads(record, nodes);
  add_all(share.own, table);
}

void prune_overloads(OverloadTable& table) {
  for (auto it = table.begin(); it != table.end();) {
    if (it->second.size() < 2) it = table.erase(it);
    else ++it;
  }
}

OverloadTable build_overloads(const Array& results, const decltype(SymbolTables::nodes)& nodes,
                              const Spread& spread) {
  std::vector<FileShare> shares(results.size());
  spread(results.size(), [&](size_t i, unsigned) { shares[i] = file_overloads(results[i], nodes); });
  size_t n = 0;
  for (const FileShare& s : shares) n += s.own.size() + s.foreign.size();
  HashTally tally(n);
  for (const FileShare& s : shares) {
    for (size_t h : s.own_hashes) tally.add(h);
    for (size_t h : s.foreign_hashes) tally.add(h);
  }
  // Only keys whose hash is borne twice can have overloads. The items are
  // grouped by key on the workers, each part taking the keys of its hashes
  // and reading every file in order (own callables first, then out-of-line
  // definitions, as their tying to their classes comes after every file),
  // so each group keeps registration order; only groups of two or more are
  // entered, which is what pruning would leave.
  constexpr size_t kSpreadFrom = size_t(1) << 14;
  const size_t parts = n < kSpreadFrom ? 1 : std::max<size_t>(1, std::min<size_t>(64, size_t(spread.workers) * 4));
  std::vector<KeyGroups> grouped(parts);
  auto group_part = [&](size_t k, unsigned) {
    KeyGroups& g = grouped[k];
    auto take = [&](FileOverloads& items, const KeyHashes& hashes) {
      for (size_t i = 0; i < items.size(); ++i)
        if (part_of(hashes[i], parts) == k && tally.shared(hashes[i])) g.add(items[i], hashes[i]);
    };
    for (FileShare& s : shares) take(s.own, s.own_hashes);
    for (FileShare& s : shares) take(s.foreign, s.foreign_hashes);
    // The keys of the groups kept are spelt here too, and the rest freed.
    for (KeyGroups::Group& e : g.groups)
      if (e.list.size() >= 2) g.kept.emplace_back(e.first->key(), std::move(e.list));
    g.groups = {};
    g.index = {};
  };
  if (parts == 1) group_part(0, 0);
  else spread(parts, group_part);
  size_t kept = 0;
  for (const KeyGroups& g : grouped) kept += g.kept.size();
  OverloadTable table;
  table.reserve(kept);
  for (KeyGroups& g : grouped)
    for (auto& [key, list] : g.kept) table.emplace(std::move(key), std::move(list));
  // The items left are freed on the workers, beside each other, when there
  // are enough of them to be worth the threads (a C++ tree's tens of
  // thousands are: freed here they were a serial stretch of the round).
  if (n >= kSpreadFrom) spread(shares.size(), [&](size_t i, unsigned) { shares[i] = FileShare(); });
  shares = {};
  return table;
}

std::optional<size_t> call_arg_count(const Value* args_v) {
  const Str* args = args_v && args_v->is_string() ? &args_v->as_string() : nullptr;
  if (!args || args->empty()) return 0;
  std::string_view text = *args;
  if (code_points(text) >= ARGS_MAX_CHARS && text.size() >= kEllipsis.size() &&
      text.compare(text.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0)
    return std::nullopt;
  size_t n = 0;
  each_piece(text, [&](std::string_view) { ++n; });
  return n;
}

const SymbolId* pick_overload(const OverloadTable& table, std::string_view parent, std::string_view name,
                              const SymbolId* hit, size_t args) {
  auto it = table.find(PairView(parent, name));
  if (it == table.end()) return hit;
  const Overload* last_fit = nullptr;
  bool hit_fits = false;
  for (const Overload& o : it->second) {
    if (!o.shape.known) return hit;
    if (!o.shape.fits(args)) continue;
    // A declaration and its definition are one overload.
    if (last_fit && last_fit->shape.key != o.shape.key) return hit;
    last_fit = &o;
    if (hit && o.id == *hit) hit_fits = true;
  }
  if (!last_fit || hit_fits) return hit;
  return &last_fit->id;
}

}  // namespace sorvo::cartograph2::resolution
