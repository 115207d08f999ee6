// Several members of one record found in one scan of it, for passes that
// read a few fields of many small records.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// The members under `keys` (distinct) of `rec`, the first of a repeated key
// as Object::find takes it; null when absent or when `rec` is no object.
// Pointers into the record: a change to it may move them.
template <size_t N>
std::array<const Value*, N> members_of(const Value& rec, const std::array<std::string_view, N>& keys) {
  std::array<const Value*, N> out{};
  if (!rec.is_object()) return out;
  for (const auto& [key, v] : rec.as_object().items()) {
    const std::string_view k = key.view();
    for (size_t i = 0; i < N; ++i)
      if (k == keys[i]) {
        if (!out[i]) out[i] = &v;
        break;
      }
  }
  return out;
}

}  // namespace sorvo::cartograph2::resolution
