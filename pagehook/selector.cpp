/*
 * Breaks CSS selector text into tokens and derives two views from them: a flat list of targets
 * with their combinators, and one cascade group per comma-separated selector. A group holds the
 * tokens of its last compound, the specificity of the whole selector and flags about its shape.
 * matches() then tests such a subject against a single element, without looking at ancestors or
 * siblings.
 */
#include "pagehook/selector.h"

#include <algorithm>

#include "common/text.h"
#include "pagehook/patterns.h"

namespace sorvo::pagehook {

namespace {

bool is_combinator(std::string_view t) { return t == ">" || t == "+" || t == "~"; }
bool is_passive(std::string_view t) { return is_combinator(t) || t == "*"; }

// Top-level comma split; a stray closing bracket never drives the depth negative.
std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> out;
  // Commas inside parentheses or brackets do not split: "a:is(b,c),d" gives "a:is(b,c)" and "d".
  int paren = 0, bracket = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '(') ++paren;
    else if (c == ')') paren = std::max(0, paren - 1);
    else if (c == '[') ++bracket;
    else if (c == ']') bracket = std::max(0, bracket - 1);
    else if (c == ',' && paren == 0 && bracket == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // The tail is added even when empty, so "a," gives "a" and an empty piece, which
  // cascade_groups() skips.
  out.push_back(s.substr(start));
  return out;
}

}  // namespace

std::vector<std::string> selector_tokens(std::string_view text) {
  std::vector<std::string> out;
  Subject subj(text);
  sel_token_re().finditer(subj.text(), [&](const re::Match& m) {
    // Offsets come from the Subject, but the text is cut from the original, so replaced surrogates
    // do not leak into tokens.
    out.emplace_back(text.substr(m.start(), m.end() - m.start()));
    return true;
  });
  return out;
}

std::optional<std::string> attribute_name(std::string_view token) {
  Subject subj(token);
  // match() anchors at the start of the token. "[ data-x = '1']" gives data-x, while "[]" has no
  // name and gives nothing.
  auto m = attr_name_re().match(subj.text());
  if (!m) return std::nullopt;
  return std::string(token.substr(m->start(1), m->end(1) - m->start(1)));
}

Value selector_target(std::string_view kind, std::string_view name, std::optional<char> combinator) {
  Object t;
  t.push("kind", Value(kind));
  t.push("name", Value(name));
  t.push("combinator", combinator ? Value(std::string(1, *combinator)) : Value());
  return Value(std::move(t));
}

// A combinator is attached to the next target only. In "a > b.c", b gets '>' while a and .c get
// null; a plain descendant space also leaves null.
Array parse_selector(std::string_view selector) {
  Array out;
  std::optional<char> pending;
  for (const std::string& tok : selector_tokens(selector)) {
    if (is_combinator(tok)) {
      pending = tok[0];
      continue;
    }
    // The universal selector yields no target but uses up the waiting combinator, so in "a > * b"
    // the b has none.
    if (tok == "*") {
      pending.reset();
      continue;
    }
    char c = tok[0];
    if (c == '#' || c == '.') {
      out.push_back(selector_target(c == '#' ? "id" : "class", std::string_view(tok).substr(1), pending));
    } else if (c == '[') {
      if (auto name = attribute_name(tok)) out.push_back(selector_target("attr", *name, pending));
    } else if (c == ':') {
      // Strips one or two leading colons and keeps an argument: "::before" becomes before and
      // ":not(.x)" becomes not(.x). The token pattern requires a name after the colons, so the
      // search finds a position.
      out.push_back(selector_target("pseudo", std::string_view(tok).substr(tok.find_first_not_of(':')), pending));
    } else {
      out.push_back(selector_target("tag", tok, pending));
    }
    pending.reset();
  }
  return out;
}

Specificity specificity(const std::vector<std::string>& tokens) {
  Specificity s;
  for (const std::string& t : tokens) {
    if (t.starts_with("#")) ++s.ids;
    else if (t.starts_with("::")) ++s.tags;
    else if (t.starts_with(":") || t.starts_with(".") || t.starts_with("[")) ++s.classes;
    else if (is_passive(t)) continue;
    else ++s.tags;
  }
  return s;
}

// For "ul > li:hover" the parts are "ul" and "li:hover". The subject is li and :hover, the
// specificity is 0 ids, 1 class and 2 tags, and both has_state and has_context are true.
std::vector<CascadeGroup> cascade_groups(std::string_view selector) {
  std::vector<CascadeGroup> out;
  for (std::string_view piece : split_commas(selector)) {
    std::string_view group = text::strip(piece);
    if (group.empty()) continue;
    Subject subj(group);
    // Compounds: the pieces between separators, cut from the original text.
    std::vector<std::string> parts;
    {
      size_t last = 0;
      combinator_re().finditer(subj.text(), [&](const re::Match& m) {
        parts.emplace_back(group.substr(last, m.start() - last));
        last = m.end();
        return true;
      });
      parts.emplace_back(group.substr(last));
      // A selector that starts or ends with a combinator leaves an empty piece. Dropping it keeps
      // parts.back() a real compound, and "> a" counts as one part without context.
      parts.erase(std::remove_if(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); }), parts.end());
    }
    if (parts.empty()) continue;
    CascadeGroup g;
    g.subject = selector_tokens(parts.back());
    g.specificity = specificity(selector_tokens(group));
    // The prefix test covers pseudo-elements as well, since "::" also begins with a colon.
    g.has_state = std::any_of(g.subject.begin(), g.subject.end(), [](const std::string& t) { return t.starts_with(":"); });
    g.has_context = parts.size() > 1;
    // True for "*", and also for a subject with no tokens at all, because all_of holds on an empty
    // range.
    g.universal = std::all_of(g.subject.begin(), g.subject.end(), [](const std::string& t) { return is_passive(t); });
    out.push_back(std::move(g));
  }
  return out;
}

// All tokens must hold for a match. Passive tokens set no condition, so "*" or an empty subject
// matches whatever element is given.
bool matches(const std::vector<std::string>& subject, const ElementView& el) {
  for (const std::string& t : subject) {
    if (is_passive(t)) continue;
    std::string_view rest = std::string_view(t).substr(t.empty() ? 0 : 1);
    if (t.starts_with("#")) {
      if (!el.id || *el.id != rest) return false;
    } else if (t.starts_with(".")) {
      if (std::find(el.classes.begin(), el.classes.end(), rest) == el.classes.end()) return false;
    } else if (t.starts_with("[")) {
      // Only the presence of the attribute is tested, not its value, and a token without a
      // readable name sets no condition.
      if (auto name = attribute_name(t)) {
        if (std::find(el.attr_names.begin(), el.attr_names.end(), std::string_view(*name)) == el.attr_names.end())
          return false;
      }
    } else if (t.starts_with(":")) {
      // A pseudo token rules the match out, since the element view is not consulted for states.
      return false;
    } else if (el.tag != t) {
      return false;
    }
  }
  return true;
}

}  // namespace sorvo::pagehook
