/*
 * Shortens a symbol id for display by reducing its path to the file name and splitting the symbol
 * part into components.
 */
#include "colloquy/support/activity_text.h"

#include <vector>

#include "common/text.h"

namespace sorvo::colloquy {

std::string readable_id(std::string_view raw) {
  std::string_view s = text::strip(raw);
  // The first "::" ends the path; later ones belong to the symbol.
  size_t sep = s.find("::");
  if (s.empty() || sep == std::string_view::npos) return std::string(s);
  std::string_view path = s.substr(0, sep);
  std::string qual(s.substr(sep + 2));
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  size_t back = path.rfind('\\');
  if (back != std::string_view::npos) path = path.substr(back + 1);
  std::string out(path);
  // Turning "::" into "." lets one split handle both separators: "N::C.m" becomes "N.C.m" and
  // yields N, C and m.
  for (size_t at = qual.find("::"); at != std::string::npos; at = qual.find("::", at + 1)) qual.replace(at, 2, ".");
  for (auto comp : text::split(qual, ".")) {
    if (comp.empty()) continue;
    out.append(" \u203a ").append(comp);
  }
  return out;
}

}  // namespace sorvo::colloquy
