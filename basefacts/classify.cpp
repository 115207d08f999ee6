#include "basefacts/classify.h"

namespace sorvo::basefacts {

std::string_view ui_category_of(std::string_view type_name) {
  for (auto k : kFunctionKinds)
    if (type_name == k) return "function";
  if (type_name == "CssRule") return "style";
  return "class";
}

}  // namespace sorvo::basefacts
