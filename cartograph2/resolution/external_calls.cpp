#include "cartograph2/resolution/external_calls.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cartograph2/resolution/call_records.h"
#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"
#include "common/text.h"

namespace sorvo::cartograph2::resolution {

namespace {

// Upper-case characters that have no lower-case mapping (letterlike and
// mathematical capitals, enclosed and squared Latin capitals): the case maps
// alone cannot tell them apart from caseless letters.
constexpr std::pair<char32_t, char32_t> kCaselessUpper[] = {
    {0x3D2, 0x3D4},     {0x2102, 0x2102},   {0x2107, 0x2107},   {0x210B, 0x210D},   {0x2110, 0x2112},
    {0x2115, 0x2115},   {0x2119, 0x211D},   {0x2124, 0x2124},   {0x2128, 0x2128},   {0x212C, 0x212D},
    {0x2130, 0x2131},   {0x2133, 0x2133},   {0x213E, 0x213F},   {0x2145, 0x2145},   {0x1D400, 0x1D419},
    {0x1D434, 0x1D44D}, {0x1D468, 0x1D481}, {0x1D49C, 0x1D49C}, {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2},
    {0x1D4A5, 0x1D4A6}, {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B5}, {0x1D4D0, 0x1D4E9}, {0x1D504, 0x1D505},
    {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514}, {0x1D516, 0x1D51C}, {0x1D538, 0x1D539}, {0x1D53B, 0x1D53E},
    {0x1D540, 0x1D544}, {0x1D546, 0x1D546}, {0x1D54A, 0x1D550}, {0x1D56C, 0x1D585}, {0x1D5A0, 0x1D5B9},
    {0x1D5D4, 0x1D5ED}, {0x1D608, 0x1D621}, {0x1D63C, 0x1D655}, {0x1D670, 0x1D689}, {0x1D6A8, 0x1D6C0},
    {0x1D6E2, 0x1D6FA}, {0x1D71C, 0x1D734}, {0x1D756, 0x1D76E}, {0x1D790, 0x1D7A8}, {0x1D7CA, 0x1D7CA},
    {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

// Tokens of some texts, views into them (they must stay put while it is read).
class Tokens {
 public:
  void add(std::string_view text) {
    for_each_ascii_word(text, [&](std::string_view t) { words_.push_back(t); });
  }
  // Readies the lookups, once every text is added. Every call's root is
  // looked up: a hash and one compare, where a search of sorted words
  // compared several texts.
  void seal() {
    index_.reserve(words_.size());
    uint32_t count = 0;
    for (uint32_t i = 0; i < words_.size(); ++i) {
      const uint32_t h = hash_of(words_[i]);
      if (index_.find(h, [&](uint32_t p) { return words_[p] == words_[i]; }) == PositionIndex::npos)
        index_.insert(h, i, ++count);
    }
  }
  bool contains(std::string_view word) const {
    if (words_.empty()) return false;
    return index_.find(hash_of(word), [&](uint32_t p) { return words_[p] == word; }) != PositionIndex::npos;
  }

 private:
  static uint32_t hash_of(std::string_view word) { return PositionIndex::mix(StringHash{}(word)); }
  std::vector<std::string_view> words_;
  PositionIndex index_;
};

// The text before the first "::" or "." (all of it when neither occurs).
std::string_view root_of(std::string_view c) {
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i] == '.' || (c[i] == ':' && i + 1 < c.size() && c[i + 1] == ':')) return c.substr(0, i);
  return c;
}

bool upper_initial(std::string_view s) {
  size_t i = 0;
  return !s.empty() && is_upper_char(text::next_cp(s, i));
}

// A scope's defined names, gathered when first asked: most scopes' calls
// never ask.
class ScopeNames {
 public:
  explicit ScopeNames(const Value* scope) : scope_(scope) {
    if (scope && !scope->is_object()) throw TypeError("a scope's definitions must be a map");
  }
  bool contains(std::string_view name) {
    // A few names are scanned; a set pays once it is asked often.
    if (!scope_) return false;
    if (!names_ && (scope_->as_object().size() <= kScanned || ++asked_ <= kScanned))
      return scope_->as_object().contains(name);
    if (!names_) names_.emplace(&scope_->as_object());
    return names_->find(name) != nullptr;
  }

 private:
  static constexpr size_t kScanned = 8;
  const Value* scope_;
  size_t asked_ = 0;
  // Reads the record's `_scope_defs`, which stays put during the pass.
  std::optional<KeyIndex> names_;
};

// c with every "." spelt "::", into out.
const std::string& supposed_of(std::string_view c, std::string& out) {
  out.clear();
  for (size_t from = 0;;) {
    const size_t dot = c.find('.', from);
    if (dot == std::string_view::npos) return out.append(c.substr(from));
    out.append(c.substr(from, dot - from)).append("::");
    from = dot + 1;
  }
}

}  // namespace

bool is_upper_char(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  for (const auto& [lo, hi] : kCaselessUpper)
    if (c >= lo && c <= hi) return true;
  std::string s;
  text::append_utf8(s, c);
  return text::lower(s) != s && text::upper(s) == s;
}

ExternalFragment external_calls_of(const Value& r, FileCalls& calls) {
  ExternalFragment out;
  // Tokens of the imports that named no analysed file, split by intent.
  Tokens lib_tokens, local_intent_tokens;
  for (const Value& imp : opt_list(r, "imports")) {
    if (!opt_list(imp, "resolved").empty()) continue;
    const Value* intent = imp.get("local_intent");
    (intent && intent->truthy() ? local_intent_tokens : lib_tokens).add(req_str(imp, "source"));
  }
  lib_tokens.seal();
  local_intent_tokens.seal();

  // The unresolved rows by calling scope, scopes in order of their first
  // such row; the rows are moved from as their entries are made.
  // Held as one list ordered by (scope, line, row): each scope's rows
  // stably sorted by line, in one block.
  struct Unresolved {
    uint32_t group;
    int64_t line;
    uint32_t row;
    bool operator<(const Unresolved& o) const {
      if (group != o.group) return group < o.group;
      if (line != o.line) return line < o.line;
      return row < o.row;
    }
  };
  std::vector<Unresolved> pending;
  pending.reserve(calls.rows.size());
  std::vector<uint32_t> group_of(calls.callers.size(), UINT32_MAX);
  std::vector<uint32_t> scopes;
  // Rows per group, shifted by one: the groups' starts once summed.
  std::vector<uint32_t> starts(1, 0);
  for (uint32_t i = 0; i < calls.rows.size(); ++i) {
    const CallRow& call = calls.rows[i];
    if (call.has(CallRow::kResolved)) continue;
    uint32_t& g = group_of[call.caller];
    if (g == UINT32_MAX) {
      g = static_cast<uint32_t>(scopes.size());
      scopes.push_back(call.caller);
      starts.push_back(0);
    }
    ++starts[g + 1];
    pending.push_back(Unresolved{g, call.line, i});
  }
  if (pending.empty()) return out;
  // Placed group by group in row order, then each group sorted by line
  // where its rows are not in line order already (most are).
  for (size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
  std::vector<Unresolved> unresolved(pending.size());
  {
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (const Unresolved& u : pending) unresolved[next[u.group]++] = u;
  }
  for (size_t g = 0; g + 1 < starts.size(); ++g) {
    auto from = unresolved.begin() + starts[g], to = unresolved.begin() + starts[g + 1];
    if (!std::is_sorted(from, to, [](const Unresolved& a, const Unresolved& b) { return a.line < b.line; }))
      std::sort(from, to);
  }

  const Str& path = req_str(r, "path");
  const bool rust = req_str(r, "language") == "rust";
  const Object* scope_defs_all = opt_map(r, "_scope_defs");
  const KeyIndex scope_defs(scope_defs_all);
  ScopeNames module_names(scope_defs.find("<module>"));
  // An entry takes its row's callee as its name (its first member, never
  // erased). A scope files at most CALLS_MAX_PER_SCOPE entries, so a scan of
  // their names finds a text.
  auto name_of = [](const Value& entry) -> const Str& { return entry.as_object().items()[0].second.as_string(); };
  // Each filed name's size and first bytes, beside the entries: the scan
  // reads the entry's name only where both agree.
  struct Brief {
    size_t size;
    uint64_t head;
    static Brief of(std::string_view s) {
      Brief b{s.size(), 0};
      std::memcpy(&b.head, s.data(), std::min<size_t>(sizeof b.head, s.size()));
      return b;
    }
  };
  std::vector<Brief> briefs;
  briefs.reserve(CALLS_MAX_PER_SCOPE);
  std::string supposed;
  std::string scope_id;

  for (size_t from = 0, to = 0; from < unresolved.size(); from = to) {
    const uint32_t g = unresolved[from].group;
    for (to = from + 1; to < unresolved.size() && unresolved[to].group == g;) ++to;
    const Str& scope = calls.callers[scopes[g]].as_string();
    ScopeNames own_names(scope_defs.find(scope));

    Array entries;
    entries.reserve(std::min<size_t>(to - from, CALLS_MAX_PER_SCOPE));
    briefs.clear();
    for (size_t u = from; u < to; ++u) {
      const uint32_t i = unresolved[u].row;
      CallRow& call = calls.rows[i];
      const int64_t line = call.line;
      const Str& c = calls.callee_of(call);
      const std::string_view root = root_of(c);
      const bool qualified = root.size() != c.size();
      Array* candidates = calls.candidates(i);

      const char* reason = nullptr;
      if (candidates)
        reason = candidates->size() == 1 ? "linkage_refused" : "name_collision";
      else if (call.has(CallRow::kDropped))
        reason = "opaque_receiver";
      else if (rust && qualified && (root == "self" || root == "super" || root == "crate"))
        reason = "untyped_local";  // a module path of this crate: never a library call
      else if (qualified && local_intent_tokens.contains(root))
        reason = "untyped_local";
      else if (qualified && !lib_tokens.contains(root) && !upper_initial(root) && root != "std")
        reason = "untyped_local";
      else if (!qualified && (own_names.contains(c) || module_names.contains(c)) && !lib_tokens.contains(c))
        reason = "untyped_local";

      const bool has_args = call.has(CallRow::kArgs);
      const Brief brief = Brief::of(c);
      Value* at = nullptr;
      for (size_t k = 0; k < briefs.size(); ++k)
        if (briefs[k].size == brief.size && briefs[k].head == brief.head && name_of(entries[k]) == c) {
          at = &entries[k];
          break;
        }
      if (at) {
        // A later call of a text already filed: an external occurrence wins
        // over an unresolved one and moves the entry to itself.
        Object& e = at->as_object();
        if (!reason && e.contains("kind")) {
          e.erase("kind");
          e.erase("reason");
          e.erase("supposed");
          e.erase("candidates");
          e.set("line", line);
          e.set("indent", std::move(call.indent));
          if (has_args) e.set("args", std::move(call.args));
          else e.erase("args");
        }
        continue;
      }
      if (entries.size() >= CALLS_MAX_PER_SCOPE) continue;

      // Spelt before the row's callee moves into the entry.
      if (reason) supposed_of(c, supposed);
      Object e;
      e.items().reserve(3 + has_args + (reason ? 3 + (candidates != nullptr) : 0));
      e.push("name", std::move(call.callee));
      e.push("line", line);
      e.push("indent", std::move(call.indent));
      if (has_args) e.push("args", std::move(call.args));
      if (reason) {
        e.push("kind", "unresolved");
        e.push("reason", reason);
        e.push("supposed", std::string_view(supposed));
        if (candidates) e.push("candidates", std::move(*candidates));
      }
      entries.emplace_back(std::move(e));
      briefs.push_back(brief);
    }
    spell_id(scope_id, path, scope);
    out.emplace_back(Key(scope_id), std::move(entries));
  }
  return out;
}

ExternalFragment _external_calls_for_file(Value& r) {
  FileCalls calls = take_call_rows(r);
  return external_calls_of(r, calls);
}

void ExternalCallTable::merge(ExternalFragment&& fragment) {
  for (auto& [id, entries] : fragment) {
    size_t pos = pos_.find(id.view());
    if (pos != pos_.npos) {
      table.items()[pos].second = std::move(entries);
    } else {
      table.push(std::move(id), std::move(entries));
      pos_.insert(table.size() - 1);
    }
  }
}

std::pair<Object, Object> build_external_calls(Array& results) {
  ExternalCallTable t;
  for (Value& r : results) t.merge(_external_calls_for_file(r));
  return {std::move(t.table), Object{}};
}

}  // namespace sorvo::cartograph2::resolution
