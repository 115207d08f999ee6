/*
 * Works out from each record's definitions which class a variable holds between which lines.
 * infer_instance_types hands the records to workers, each record becomes a fragment of its own,
 * and the fragments are merged in record order. Within a record, a value's text is first reduced
 * to a type name, by a hand-written scan or by regular expressions, and CtorClassResolver then
 * picks the class for that name, or none. The workers share the class table and the ruby paths by
 * const reference, but each needs its own resolver, since resolving writes to a memo that has no
 * lock.
 */
#include "cartograph2/resolution/instance_types.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cartograph2/resolution/records.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::cartograph2::resolution {

namespace {

// The order matters, as the first pattern that matches gives the name, and group 1 must be the
// type name in each. AsciiCtorScan follows the same rules by hand, so a change here needs the same
// change there, or the answer would depend on whether the text holds a non-ASCII character.
const std::array<const char*, 5> kCtorPatterns = {
    R"(^new\s+([A-Za-z_]\w*)\s*(?:<[^>]*>)?\s*\()",
    R"(^(?:[A-Za-z_]\w*::)*([A-Za-z_]\w*)::[A-Za-z_]\w*\s*\()",
    R"(^(?:[A-Za-z_]\w*::)*([A-Z]\w*)\.new\b)",
    R"(^([A-Za-z_]\w*)\s*\()",
    R"(^([A-Za-z_]\w*)\s*\{)",
};

// _CTOR_RHS_RES, compiled once.
const std::vector<std::unique_ptr<re::Regex>>& ctor_rhs_res() {
  // A function-local static is initialised once even when several workers arrive together, and not
  // before some text needs the patterns.
  static const std::vector<std::unique_ptr<re::Regex>> res = [] {
    std::vector<std::unique_ptr<re::Regex>> v;
    for (const char* p : kCtorPatterns) v.push_back(std::make_unique<re::Regex>(p));
    return v;
  }();
  return res;
}

// The patterns above matched by hand over a text of printable ASCII and the
// common blanks, where \w, \s and \b have their ASCII meaning in every
// Unicode reading; any other text goes to the patterns. Each pattern can
// match in one way only (every name is followed by a character no name
// holds), so a single left-to-right scan finds the same capture.
class AsciiCtorScan {
 public:
  static bool applies(std::string_view s) {
    // Eight bytes at a time: a word of bytes 0x20-0x7E passes whole, only a
    // word holding another byte is looked at byte by byte.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // A borrow or carry from the neighbouring byte can flag a byte that is in range, but cannot
      // hide one that is out of range. A flag is therefore only a hint, and bytes_apply decides.
      const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;  // a byte under 0x20
      const uint64_t above = ((w + kOnes) | w) & kHigh;         // a byte over 0x7E
      if ((below | above) && !bytes_apply(s.substr(i, 8))) return false;
    }
    return bytes_apply(s.substr(i));
  }

  // Keeps the order of the patterns: after_new is the first, chained the second and third, and the
  // lines below them the last two, which differ only in the bracket. `Dog {` gives end 3 and next
  // 4, hence `Dog`; `Dog + 1` stops at the `+` and gives nothing.
  static std::optional<std::string_view> type_name(std::string_view s) {
    if (auto t = after_new(s)) return t;
    if (auto t = chained(s)) return t;
    const size_t end = name_end(s, 0);
    if (end == 0) return std::nullopt;
    const size_t next = skip_blanks(s, end);
    if (next < s.size() && (s[next] == '(' || s[next] == '{')) return s.substr(0, end);
    return std::nullopt;
  }

 private:
  static bool bytes_apply(std::string_view s) {
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x7F || (c < 0x20 && !blank(ch))) return false;
    }
    return true;
  }
  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
  static bool head(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool word(char c) { return head(c) || (c >= '0' && c <= '9'); }
  // The end of the name that starts at i, or i when none does.
  static size_t name_end(std::string_view s, size_t i) {
    if (i >= s.size() || !head(s[i])) return i;
    while (++i < s.size() && word(s[i])) {
    }
    return i;
  }
  static size_t skip_blanks(std::string_view s, size_t i) {
    while (i < s.size() && blank(s[i])) ++i;
    return i;
  }
  // new Name <...> (
  static std::optional<std::string_view> after_new(std::string_view s) {
    if (s.substr(0, 3) != "new") return std::nullopt;
    const size_t start = skip_blanks(s, 3);
    // At least one blank must follow `new`. `newDog(` is thus left to the later steps, where the
    // whole of `newDog` is the name.
    if (start == 3) return std::nullopt;
    const size_t end = name_end(s, start);
    if (end == start) return std::nullopt;
    size_t i = skip_blanks(s, end);
    if (i < s.size() && s[i] == '<') {
      // The type arguments end at the first `>`, as `[^>]*` has it. In `new Box<int>(` close is 11
      // and the bracket is found at 12, so `Box` is returned.
      const size_t close = s.find('>', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = skip_blanks(s, close + 1);
    }
    if (i < s.size() && s[i] == '(') return s.substr(start, end - start);
    return std::nullopt;
  }
  // a::b::Name::member (   and   a::Name.new
  static std::optional<std::string_view> chained(std::string_view s) {
    // The previous name is kept because a call's last name is the member, not the type. For
    // `zoo::Dog::new(` the loop ends with prev on `Dog` (5 to 8) and the current name on `new` (10
    // to 13).
    size_t prev_start = 0, prev_end = 0, start = 0, end = name_end(s, 0);
    if (end == 0) return std::nullopt;
    size_t names = 1;
    while (end + 2 < s.size() && s[end] == ':' && s[end + 1] == ':' && head(s[end + 2])) {
      prev_start = start;
      prev_end = end;
      start = end + 2;
      end = name_end(s, start);
      ++names;
    }
    if (names >= 2) {
      const size_t next = skip_blanks(s, end);
      if (next < s.size() && s[next] == '(') return s.substr(prev_start, prev_end - prev_start);
    }
    // Here the last name of the chain is the type and must begin with a capital. `zoo::Dog.new`
    // gives `Dog` with or without a bracket after it, while `Dog.newest` fails on the `e`.
    if (s[start] >= 'A' && s[start] <= 'Z' && s.substr(end, 4) == ".new" && (end + 4 == s.size() || !word(s[end + 4])))
      return s.substr(start, end - start);
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::string> _ctor_type_name(std::string_view rhs) {
  // Every pattern begins with an ASCII letter or "_" (a literal, a number or
  // a bracket never does), whatever the text holds after it.
  const char c0 = rhs.empty() ? '\0' : rhs[0];
  if (!((c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z') || c0 == '_')) return std::nullopt;
  if (AsciiCtorScan::applies(rhs)) {
    if (auto name = AsciiCtorScan::type_name(rhs)) return std::string(*name);
    // Final for such a text: the scan has covered all five patterns, so running them would find
    // nothing more.
    return std::nullopt;
  }
  return _ctor_type_name_by_patterns(rhs);
}

std::optional<std::string> _ctor_type_name_by_patterns(std::string_view rhs) {
  for (const auto& rx : ctor_rhs_res())
    if (auto m = rx->match(rhs)) return std::string(m->group(1));
  return std::nullopt;
}

RubyPaths _ruby_paths(const Array& results) {
  RubyPaths out;
  for (const Value& r : results)
    if (req_str(r, "language") == "ruby") out.insert(req_str(r, "path").str());
  return out;
}

// A class in the asking file wins, then a sole candidate wherever it is. The memo is keyed by the
// name alone, which holds because the asking file plays no part once these two checks have failed.
const SymbolId* CtorClassResolver::resolve(std::string_view name, std::string_view file_path) const {
  const std::vector<SymbolId>* cands = classes_.find(name);
  if (!cands || cands->empty()) return nullptr;
  if (const SymbolId* same = classes_.first_in_file(name, file_path)) return same;
  if (cands->size() == 1) return &cands->front();
  // Several: one ruby class reopened in several files counts as one.
  auto memo = reopened_.find(name);
  if (memo == reopened_.end()) {
    // `a.rb::Dog` and `b.rb::Dog` both leave `Dog` after the first `::`, so if both files are ruby
    // the first candidate stands for them all. `a.rb::Dog` and `b.rb::Zoo::Dog` differ, and the
    // name resolves to nothing.
    bool one = true;
    std::string_view qname0;
    for (size_t i = 0; i < cands->size() && one; ++i) {
      std::string_view id = (*cands)[i];
      size_t cut = id.find("::");
      std::string_view file = cut == std::string_view::npos ? id : id.substr(0, cut);
      std::string_view qname = cut == std::string_view::npos ? std::string_view() : id.substr(cut + 2);
      if (i == 0) qname0 = qname;
      one = qname == qname0 && ruby_paths_.find(file) != ruby_paths_.end();
    }
    memo = reopened_.emplace(std::string(name), one).first;
  }
  return memo->second ? &cands->front() : nullptr;
}

InstanceTypeTable _instance_types_for_file(const Value& r, const CtorClassResolver& classes) {
  const Str& path = req_str(r, "path");
  InstanceTypeTable result;
  if (const Object* scope_defs = opt_map(r, "_scope_defs")) {
    // The members read of each entry, found in one scan of it; the lists are
    // kept from one name to the next.
    struct Entry {
      int64_t line;
      const Value* kind = nullptr;
      const Value* rhs = nullptr;
      bool constructs = false;  // may_construct(kind)
    };
    std::vector<Entry> sorted;
    std::vector<TypeInterval> intervals;
    auto may_construct = [](const Value* kind) {
      return kind && kind->is_string() && (kind->as_string() == "call" || kind->as_string() == "literal");
    };
    for (const auto& [scope_key, vars_v] : *scope_defs) {
      if (!vars_v.is_object()) throw TypeError("a scope's definitions must be a map");
      std::optional<std::string> scope_id;
      for (const auto& [var, entries_v] : vars_v.as_object()) {
        if (!entries_v.is_array()) throw TypeError("a name's definitions must be a list");
        sorted.clear();
        bool any_ctor = false;
        for (const Value& e : entries_v.as_array()) {
          const Value* line = nullptr;
          Entry& at = sorted.emplace_back();
          if (e.is_object())
            for (const auto& [key, v] : e.as_object().items()) {
              const std::string_view k = key.view();
              const Value** slot = k == "line" ? &line : k == "kind" ? &at.kind : k == "rhs" ? &at.rhs : nullptr;
              // A key that occurs twice keeps its first value.
              if (slot && !*slot) *slot = &v;
            }
          // Checked for each entry, even when no definition of the name constructs anything, so a
          // malformed record throws before the shortcut below can pass over it.
          if (!line) throw KeyError("line");
          if (!line->is_int()) throw TypeError("'line' must be an integer");
          at.line = line->as_int();
          at.constructs = may_construct(at.kind);
          any_ctor = any_ctor || at.constructs;
        }
        // A name no entry of which may construct gets no interval.
        if (!any_ctor) continue;
        auto by_line = [](const Entry& a, const Entry& b) { return a.line < b.line; };
        // The sort is stable so that definitions on one line keep their recorded order: the later
        // one then ends the earlier at its own start line, leaving that one an interval that
        // covers nothing.
        if (!std::is_sorted(sorted.begin(), sorted.end(), by_line))
          std::stable_sort(sorted.begin(), sorted.end(), by_line);
        for (size_t i = 0; i < sorted.size(); ++i) {
          if (!sorted[i].constructs) continue;
          auto type_name = _ctor_type_name(text::strip(str_member(sorted[i].rhs, "rhs")));
          if (!type_name) continue;
          const SymbolId* cls = classes.resolve(*type_name, path);
          if (!cls) continue;
          TypeInterval iv{*cls, sorted[i].line, std::nullopt};
          if (i + 1 < sorted.size()) iv.end_line = sorted[i + 1].line;
          intervals.push_back(std::move(iv));
        }
        if (intervals.empty()) continue;
        // Made at the first interval found and reused for the scope's other names; a scope without
        // intervals gets no entry in the result.
        if (!scope_id) scope_id = make_id(path, scope_key);
        result.get_or_create(*scope_id).set(var.str(), std::move(intervals));
        // The list is shared by all names of the record and has just been moved from, so it is
        // reset to be surely empty for the next one.
        intervals = {};
      }
    }
  }
  if (const Object* recv = opt_map(r, "_recv_scopes")) {
    for (const auto& [method, pair] : *recv) {
      if (!pair.is_array() || pair.as_array().size() != 2) throw TypeError("a receiver scope must be a pair");
      const Str& recv_name = as_str(pair.as_array()[0], "a receiver name");
      const Str& owner = as_str(pair.as_array()[1], "an owner name");
      // Start 0 without an end covers the whole method. It is pushed after any constructor
      // intervals of the same variable, so this loop must stay behind the one over the
      // definitions.
      result.get_or_create(make_id(path, method)).get_or_create(recv_name.str()).push_back(
          TypeInterval{make_id(path, owner), 0, std::nullopt});
    }
  }
  return result;
}

InstanceTypeTable _instance_types_for_file(const Value& r, const NameTable& top_level_classes,
                                           const RubyPaths& ruby_paths) {
  CtorClassResolver classes(top_level_classes, ruby_paths);
  return _instance_types_for_file(r, classes);
}

InstanceTypeTable infer_instance_types(const Array& results, const NameTable& top_level_classes,
                                       const Spread& spread) {
  RubyPaths ruby_paths = _ruby_paths(results);
  // A resolver per worker: its memo only saves work.
  std::vector<CtorClassResolver> classes;
  for (unsigned w = 0; w < std::max(1u, spread.workers); ++w) classes.emplace_back(top_level_classes, ruby_paths);
  std::vector<InstanceTypeTable> frags(results.size());
  // Each call writes only the slot of its own record, so the merge below gives the same order
  // however the work was shared out.
  spread(results.size(), [&](size_t i, unsigned worker) { frags[i] = _instance_types_for_file(results[i], classes[worker]); });
  InstanceTypeTable out;
  for (InstanceTypeTable& frag : frags) {
    for (auto& [scope, vars] : frag) out.set(std::move(scope), std::move(vars));
    frag = InstanceTypeTable();
  }
  return out;
}

// The keys come from ordered maps and are already distinct, so push can stand where Object::set
// would scan every key.
Value to_value(const InstanceTypeTable& table) {
  Object out;
  for (const auto& [scope, vars] : table) {
    Object vs;
    for (const auto& [var, intervals] : vars) {
      Array list;
      for (const TypeInterval& iv : intervals)
        list.emplace_back(Object{{"type", iv.type},
                                 {"start_line", iv.start_line},
                                 {"end_line", iv.end_line ? Value(*iv.end_line) : Value()}});
      vs.push(var, std::move(list));
    }
    out.push(scope, std::move(vs));
  }
  return out;
}

}  // namespace sorvo::cartograph2::resolution
