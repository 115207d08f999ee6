/*
 * Works out which style rule wins each property of each element, across all files together.
 * compute_cascades first collects the competing rules with a running order number, then tests
 * every element that has an id or a class against them and stores the winners in its record. Rule
 * data is held by pointer and view into the records, so the `rules` lists must stay untouched
 * while elements are being updated.
 */
#include "pagehook/cascade.h"

#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "pagehook/selector.h"

namespace sorvo::pagehook {

namespace {

struct CascadeRule {
  std::string uid;
  const Object* declarations;
  long long order;
  std::vector<CascadeGroup> groups;
};

// The best declaration so far for one property. The pointers lead into the rule table and the
// records, both of which outlive the element's pass.
struct Winner {
  Specificity specificity;
  long long order;
  const std::string* uid;
  const Value* value;
};

}  // namespace

ElementView element_view(const Value& el) {
  ElementView v;
  v.id = string_or_null(el, "id");
  for (const Value& c : array_field(el, "classes")) {
    if (!c.is_string()) throw TypeError("record key 'classes' must hold strings");
    v.classes.push_back(c.as_string());
  }
  for (const auto& [name, _] : object_field(el, "attrs")) v.attr_names.push_back(name);
  v.tag = string_field(el, "tag");
  return v;
}

void compute_cascades(std::vector<WebFile>& files) {
  std::vector<CascadeRule> rules;
  long long order = 0;
  for (const WebFile& f : files) {
    for (const Value& rule : array_field(*f.record, "rules")) {
      // Rules inside media, supports or keyframes blocks never compete.
      if (field(rule, "at_context").truthy()) continue;
      rules.push_back({markup_uid("css", f.path, int_field(rule, "start_line")), &object_field(rule, "declarations"),
                       order++, cascade_groups(string_field(rule, "selector"))});
    }
  }

  for (WebFile& f : files) {
    Value& elements = field(*f.record, "elements");
    if (!elements.is_array()) throw TypeError("record key 'elements' must be a list");
    for (Value& el : elements.as_array()) {
      if (!el.is_object()) throw TypeError("an element must be a mapping");
      // Done before any test, so an element that no longer qualifies does not keep a result from
      // an earlier run.
      el.as_object().erase("effective");
      const Value* id = el.get("id");
      const Value* classes = el.get("classes");
      if (!(id && id->truthy()) && !(classes && classes->truthy())) continue;
      ElementView view = element_view(el);

      // `table` keeps properties in the order first met, which becomes the key order of the
      // output; `slot` only finds a property's row.
      std::vector<std::pair<std::string_view, Winner>> table;
      std::unordered_map<std::string_view, size_t> slot;
      for (const CascadeRule& r : rules) {
        std::optional<Specificity> weight;
        for (const CascadeGroup& g : r.groups) {
          if (g.has_state || g.has_context || g.universal) continue;
          // In a selector list the strongest matching group sets the weight of the whole rule.
          // Groups with state, context or a universal subject are left out of the contest.
          if (matches(g.subject, view) && (!weight || g.specificity > *weight)) weight = g.specificity;
        }
        if (!weight) continue;
        for (const auto& [prop, value] : *r.declarations) {
          Winner w{*weight, r.order, &r.uid, &value};
          auto [it, fresh] = slot.try_emplace(prop, table.size());
          if (fresh) {
            table.emplace_back(prop, w);
          } else {
            Winner& cur = table[it->second].second;
            // Specificity decides first and order breaks ties. If rules 2 and 5 have equal
            // specificity and both set color, (s, 5) beats (s, 2), so rule 5 wins; a stronger rule
            // 2 would keep its place.
            if (std::tie(w.specificity, w.order) > std::tie(cur.specificity, cur.order)) cur = w;
          }
        }
      }
      if (table.empty()) continue;
      Object eff;
      for (const auto& [prop, w] : table) {
        Object entry;
        entry.push("uid", Value(*w.uid));
        entry.push("value", *w.value);
        eff.push(std::string(prop), Value(std::move(entry)));
      }
      el.as_object().push("effective", Value(std::move(eff)));
    }
  }
}

}  // namespace sorvo::pagehook
