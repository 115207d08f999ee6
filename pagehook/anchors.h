// Anchor cards: the project-wide join of declare, style and grab sites.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pagehook/records.h"

namespace sorvo::pagehook {

// "#id", ".class", "[attr]", "tag"; nothing for other kinds.
std::optional<std::string> anchor_key(std::string_view kind, std::string_view name);

// A site: the file's position in the mapping and the record's index in its
// list (elements, rules or js_refs by the site's kind).
struct SiteRef {
  uint32_t file;
  uint32_t index;
};

struct UseRef {
  SiteRef site;
  bool from_rule;  // rule declaration, otherwise element attribute
  std::string via;
};

struct AnchorCard {
  std::string key, name, kind;
  std::vector<SiteRef> declared;  // elements
  std::vector<SiteRef> styled;    // rules
  std::vector<SiteRef> grabbed;   // js_refs
  std::optional<SiteRef> effective;  // element whose `effective` the card shares
  std::optional<std::vector<UseRef>> used_by;
  bool effective_first = false;  // key order of the two late keys
};

// Cards in the order first made. Reads the records, changes none. Safe without the GIL.
std::vector<AnchorCard> build_anchors(const std::vector<WebFile>& files);

// The cards as plain values (shared sub-objects copied).
Object anchors_value(const std::vector<AnchorCard>& cards, const std::vector<WebFile>& files);

}  // namespace sorvo::pagehook
