// Caps on the argument texts the code map keeps (call sites and parameter
// defaults share the per-argument cap). Cut texts end in "…" at exactly the cap.
#pragma once
#include <cstddef>

namespace sorvo::cartograph2 {

inline constexpr size_t ARG_MAX_CHARS = 60;
inline constexpr size_t ARGS_MAX_CHARS = 120;

}  // namespace sorvo::cartograph2
