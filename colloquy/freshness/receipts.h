// Texts that ride on a write's receipt: how the write moved the lines below
// it (and how undoing it would move them back), and a bounded profile or
// definition card.
#pragma once
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvo::freshness {

inline constexpr long CLIP_CARD_LIMIT = 2400;
inline constexpr const char* CLIP_NOTE = " ...[clipped -- call profile/get_definition yourself for the rest]";

// "0 (nothing moved)", "+d (every line below b)" or "+d (every line)".
std::string shift_text(int64_t d, int64_t b);
struct LineShifts {
  std::string shift, undo_shift;
};
LineShifts line_shifts(int64_t at, int64_t removed, int64_t added, std::string_view mode);

// New references, or nullptr with the error set.
PyObject* line_shifts_py(PyObject* at, PyObject* removed, PyObject* added, PyObject* mode);
PyObject* clip_card(PyObject* card, PyObject* limit);

}  // namespace sorvo::freshness
