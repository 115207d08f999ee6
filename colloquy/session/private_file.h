// Session files written whole and private: the text goes to a new mode-0600
// file beside the target, which is then renamed over it, so a crash or a
// failed write leaves the old file as it was.
#pragma once
#include <string>
#include <string_view>

namespace sorvo::colloquy::session {

// Replaces path (file-system bytes) with data. Returns 0 or the errno.
int write_private(const std::string& path, std::string_view data);

// Publishes data at the first free name of stem + ext, stem + "-1" + ext,
// stem + "-2" + ext, ...; nothing is replaced. Returns 0 or the errno, and the
// name used in chosen.
int write_private_new(const std::string& stem, const std::string& ext, std::string_view data, std::string& chosen);

}  // namespace sorvo::colloquy::session
