// The size cap of one tool result, shared by the encoder and the readers
// whose results the encoder does not cut.
#pragma once

namespace sorvo::colloquy {

inline constexpr long kToolResultMaxChars = 48000;

}  // namespace sorvo::colloquy
