/*
 * Joins the web records of a list of files into one card per id, class, tag or attribute name,
 * then renders the cards as plain values. build_anchors takes the files in order and, within a
 * file, goes through elements, style rules, script lookups and lastly the ids referred to inside
 * declaration and attribute values. Cards hold file and index pairs instead of record data, so
 * anchors_value must get the same file list with its record lists unchanged. Cascades have to be
 * computed beforehand, because a card notes an element's `effective` value while that element is
 * being declared.
 */
#include "pagehook/anchors.h"

#include <unordered_map>

#include "pagehook/patterns.h"

namespace sorvo::pagehook {

std::optional<std::string> anchor_key(std::string_view kind, std::string_view name) {
  std::string_view prefix, suffix;
  if (kind == "attr") prefix = "[", suffix = "]";
  else if (kind == "id") prefix = "#";
  else if (kind == "class") prefix = ".";
  else if (kind != "tag") return std::nullopt;
  std::string key;
  key.reserve(prefix.size() + name.size() + suffix.size());
  key.append(prefix).append(name).append(suffix);
  return key;
}

namespace {

// Keeps one card per key, in the order first asked for. `by_key` holds positions because `cards`
// may reallocate as it grows; for the same reason a pointer from card() is good only until the
// next card() call.
struct Builder {
  std::vector<AnchorCard> cards;
  std::unordered_map<std::string, size_t> by_key;

  AnchorCard* card(std::string_view kind, std::string_view name) {
    auto key = anchor_key(kind, name);
    if (!key) return nullptr;
    // cards.size() is the index a new card is about to get, so a fresh key must be followed by its
    // push. With three cards present, a new key is stored as 3 and its card lands in cards[3].
    auto [it, fresh] = by_key.try_emplace(*key, cards.size());
    if (fresh) {
      AnchorCard c;
      c.key = *key;
      c.name = std::string(name);
      c.kind = std::string(kind);
      cards.push_back(std::move(c));
    }
    return &cards[it->second];
  }

  void use(std::string_view value, SiteRef site, bool from_rule, std::string_view via) {
    Subject subj(value);
    url_ref_re().finditer(subj.text(), [&](const re::Match& m) {
      // card() gives null only for an unknown kind, so the fixed kind "id" needs no check. A
      // reference to an id that no element declares still makes a card, whose `declared` list
      // stays empty.
      AnchorCard* c = card("id", value.substr(m.start(1), m.end(1) - m.start(1)));
      // The list is created on first use because anchors_value writes `used_by` only when the
      // optional is set.
      if (!c->used_by) c->used_by.emplace();
      c->used_by->push_back({site, from_rule, std::string(via)});
      return true;
    });
  }
};

void each_target(const Value& record, const auto& f) {
  for (const Value& t : array_field(record, "targets")) f(string_field(t, "kind").str(), string_field(t, "name").str());
}

}  // namespace

std::vector<AnchorCard> build_anchors(const std::vector<WebFile>& files) {
  Builder b;
  for (uint32_t fi = 0; fi < files.size(); ++fi) {
    const Value& rec = *files[fi].record;
    const Array& elements = array_field(rec, "elements");
    const Array& rules = array_field(rec, "rules");
    const Array& refs = array_field(rec, "js_refs");
    for (uint32_t i = 0; i < elements.size(); ++i) {
      const Value& el = elements[i];
      SiteRef site{fi, i};
      const Value& id = field(el, "id");
      // A falsy id declares nothing; a truthy one that is not a string ends the whole build with a
      // TypeError.
      if (id.truthy()) {
        if (!id.is_string()) throw TypeError("record key 'id' must be a string or None");
        AnchorCard* c = b.card("id", id.as_string());
        c->declared.push_back(site);
        const Value* eff = el.get("effective");
        // When several elements share an id, the first one with a truthy `effective` supplies it;
        // the others only add to `declared`.
        if (eff && eff->truthy() && !c->effective) {
          c->effective = site;
          // Notes which of the two late keys came up first. A file's elements are handled before
          // its references, so `used_by` can already be set here only by an earlier file: if file
          // 0 refers to g and file 1 declares it, `used_by` is written first.
          if (!c->used_by) c->effective_first = true;
        }
      }
      // A class repeated on one element adds the same site once per occurrence.
      for (const Value& cls : array_field(el, "classes")) {
        if (!cls.is_string()) throw TypeError("record key 'classes' must hold strings");
        b.card("class", cls.as_string())->declared.push_back(site);
      }
      b.card("tag", string_field(el, "tag"))->declared.push_back(site);
    }
    for (uint32_t i = 0; i < rules.size(); ++i)
      each_target(rules[i], [&](const std::string& kind, const std::string& name) {
        // A target whose kind has no key form gets no card and is dropped.
        if (AnchorCard* c = b.card(kind, name)) c->styled.push_back({fi, i});
      });
    for (uint32_t i = 0; i < refs.size(); ++i)
      each_target(refs[i], [&](const std::string& kind, const std::string& name) {
        if (AnchorCard* c = b.card(kind, name)) c->grabbed.push_back({fi, i});
      });
    // References come after this file's elements, rules and lookups. Moving this step up would
    // change the order of new cards and the value of `effective_first`.
    for (uint32_t i = 0; i < rules.size(); ++i)
      for (const auto& [prop, value] : object_field(rules[i], "declarations")) {
        if (!value.is_string()) throw TypeError("declaration values must be strings");
        b.use(value.as_string(), {fi, i}, true, prop);
      }
    for (uint32_t i = 0; i < elements.size(); ++i)
      for (const auto& [name, value] : object_field(elements[i], "attrs")) {
        if (!value.is_string()) throw TypeError("attribute values must be strings");
        b.use(value.as_string(), {fi, i}, false, name);
      }
  }
  // A member of a local object is not moved implicitly on return, so without the move all the
  // cards would be copied.
  return std::move(b.cards);
}

Object anchors_value(const std::vector<AnchorCard>& cards, const std::vector<WebFile>& files) {
  // These three turn a site back into its record. An index does not tell which list it counts in,
  // so the caller must pick the one that fits the kind of site.
  auto elem = [&](SiteRef s) -> const Value& { return array_field(*files[s.file].record, "elements")[s.index]; };
  auto rule = [&](SiteRef s) -> const Value& { return array_field(*files[s.file].record, "rules")[s.index]; };
  auto ref = [&](SiteRef s) -> const Value& { return array_field(*files[s.file].record, "js_refs")[s.index]; };
  Object out;
  for (const AnchorCard& c : cards) {
    Object card;
    card.push("name", Value(c.name));
    card.push("kind", Value(c.kind));
    Array declared, styled, grabbed;
    for (SiteRef s : c.declared) {
      const std::string& path = files[s.file].path;
      const Value& el = elem(s);
      long long line = int_field(el, "start_line");
      declared.push_back(Value(Object{{"uid", Value(markup_uid("html", path, line))},
                                      {"file", Value(path)},
                                      {"tag", field(el, "tag")},
                                      {"line", Value(line)}}));
    }
    for (SiteRef s : c.styled) {
      const std::string& path = files[s.file].path;
      const Value& r = rule(s);
      long long line = int_field(r, "start_line");
      Object site{{"uid", Value(markup_uid("css", path, line))},
                  {"file", Value(path)},
                  {"selector", field(r, "selector")},
                  {"line", Value(line)},
                  {"declarations", field(r, "declarations")}};
      const Value& at = field(r, "at_context");
      // Present only for rules inside a conditional block, so top-level rules have no such key.
      if (at.truthy()) site.push("at_context", at);
      styled.push_back(Value(std::move(site)));
    }
    for (SiteRef s : c.grabbed) {
      const std::string& path = files[s.file].path;
      const Value& j = ref(s);
      long long line = int_field(j, "line");
      grabbed.push_back(Value(Object{{"uid", Value(markup_uid("js", path, line))},
                                     {"file", Value(path)},
                                     {"api", field(j, "api")},
                                     {"line", Value(line)}}));
    }
    card.push("declared", Value(std::move(declared)));
    card.push("styled", Value(std::move(styled)));
    card.push("grabbed", Value(std::move(grabbed)));
    auto add_effective = [&] {
      if (c.effective) card.push("effective", field(elem(*c.effective), "effective"));
    };
    auto add_used_by = [&] {
      if (!c.used_by) return;
      Array uses;
      for (const UseRef& u : *c.used_by) {
        const std::string& path = files[u.site.file].path;
        // A use has a single index for two possible lists; `from_rule` selects the list here and
        // the uid kind below.
        long long line = int_field(u.from_rule ? rule(u.site) : elem(u.site), "start_line");
        uses.push_back(Value(Object{{"uid", Value(markup_uid(u.from_rule ? "css" : "html", path, line))},
                                    {"file", Value(path)},
                                    {"via", Value(u.via)},
                                    {"line", Value(line)}}));
      }
      card.push("used_by", Value(std::move(uses)));
    };
    // Emits the late keys in the order the build met them. Each helper writes nothing when its
    // value is absent, so a card may end with both, one or neither.
    if (c.effective_first) {
      add_effective();
      add_used_by();
    } else {
      add_used_by();
      add_effective();
    }
    out.push(c.key, Value(std::move(card)));
  }
  return out;
}

}  // namespace sorvo::pagehook
