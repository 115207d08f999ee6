// Whole-file reads for code that must not touch Python objects (safe without the GIL).
#pragma once
#include <string>

namespace sorvo {

// Reads the whole file into out; false with errno set on an operating-system error.
bool read_file_bytes(const std::string& path, std::string& out);
// The same from an open descriptor (left open); out keeps its capacity.
// size_hint: the size the caller already knows, or -1 to ask the file.
bool read_fd_bytes(int fd, std::string& out, long long size_hint = -1);

}  // namespace sorvo
