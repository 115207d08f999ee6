// Reading a method's receiver clause (Go's `(s *Server)`).
#pragma once
#include <tree_sitter/api.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sorvo::cartograph2 {

// (owner type name, receiver variable name) of a receiver clause node; either
// may be absent. A null clause gives (nullopt, nullopt). Pointer markers and
// generic arguments are passed on the way down to the type's name. `source`
// is the file's UTF-8 bytes; texts are decoded with U+FFFD.
std::pair<std::optional<std::string>, std::optional<std::string>> receiver_type_name(
    TSNode recv_node, std::string_view source);

}  // namespace sorvo::cartograph2
