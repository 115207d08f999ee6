// Escapes exactly the brackets of a search pattern that do not pair up.
#pragma once
#include <string>
#include <string_view>

namespace sorvo::colloquy {

std::string repair_unbalanced(std::string_view pattern);

}  // namespace sorvo::colloquy
