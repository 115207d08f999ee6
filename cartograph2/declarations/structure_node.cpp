#include "cartograph2/declarations/structure_node.h"

namespace sorvo::cartograph2 {

bool signature_tells_more(std::string_view signature, const std::vector<std::string>* names) {
  if (signature.empty()) return false;
  std::string bare = "(";
  if (names)
    for (size_t i = 0; i < names->size(); ++i) {
      if (i) bare += ',';
      bare += (*names)[i];
    }
  bare += ')';
  std::string squeezed;
  squeezed.reserve(signature.size());
  for (char c : signature)
    if (c != ' ') squeezed.push_back(c);
  return squeezed != bare;
}

}  // namespace sorvo::cartograph2
