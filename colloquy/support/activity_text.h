// Readable forms of symbol ids for the live status line.
#pragma once
#include <string>
#include <string_view>

namespace sorvo::colloquy {

// "src/vehicle.py::Door.tint" reads "vehicle.py › Door › tint"; text without
// "::" comes back stripped and otherwise unchanged.
std::string readable_id(std::string_view raw);

}  // namespace sorvo::colloquy
