// Uid tags: a kind tag after every component of a qualified name, so that
// overloads and namesakes get distinct symbol ids, and their removal.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

#include "cartograph2/declarations/structure_node.h"

namespace sorvo::cartograph2 {

// One tag: "#" + kind (the node's type, "Symbol" when empty); for callables of
// java, cpp and csharp also "$" + 6 hex digits of the SHA-1 of the signature
// with all whitespace removed, or, without a signature, the parameter count.
inline constexpr std::string_view UID_TAG_PATTERN = "#[A-Za-z_]+(?:\\$[0-9a-f]+|\\d*)";
bool is_uid_overload_lang(std::string_view language);
std::string _uid_tag(const sorvo::Value& item, std::string_view language);

// Untagged qualified name -> tagged one, for every node (the last node of a
// shared untagged name wins).
using UidMap = std::unordered_map<std::string, std::string>;

// Appends the tags to every qualified_name of the tree, in place; run once.
UidMap tag_qualified_names(StructureTree& tree, std::string_view language);
// The same tagging without the map.
void tag_qualified_names_only(StructureTree& tree, std::string_view language);

// The text with its uid tags removed. When the part before the first "::"
// holds a "/" it is a SymbolId's file path and is kept as it stands.
std::string strip_uid_tags(std::string_view name);
// The same written into `out` (replacing what it held), for callers that
// keep one buffer across many names.
void strip_uid_tags_into(std::string_view name, std::string& out);
// The same for a name whose first '#' is known to be at first_hash.
void strip_uid_tags_at(std::string_view name, size_t first_hash, std::string& out);

}  // namespace sorvo::cartograph2
