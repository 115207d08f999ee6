// The host's POSIX path rules on file-system bytes: normpath, abspath and the
// non-strict realpath (a missing tail is kept, a link loop stops resolution).
#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace sorvo::editor {

std::string normpath(std::string_view p);
// normpath of p made absolute against the working directory.
std::string abspath(std::string_view p);
std::string realpath(std::string_view p);
// (head, tail) as posixpath.split gives them.
std::pair<std::string, std::string> split_path(const std::string& p);
// The same split as the head's length and the tail's offset in p.
std::pair<size_t, size_t> split_offsets(std::string_view p);
// The confinement test: the real path of path is the root's or lies below it.
bool within_root(std::string_view root, std::string_view path);

}  // namespace sorvo::editor
