// POSIX path text handled as the host's pathlib handles it (normalised form,
// parent, name, joining), plus the two stat questions the checks ask.
#pragma once
#include <string>
#include <string_view>

namespace sorvo::editor::path {

// PurePosixPath's text: repeated slashes and "." components dropped, no
// trailing slash, a leading "//" kept, "." for the empty path.
std::string normalize(std::string_view p);
// The parent of a normalised path; the root and "." are their own parents.
std::string parent(const std::string& p);
// The last component ("" for the root and ".").
std::string_view name(const std::string& p);
// p / child for a normalised p and a single component.
std::string join(const std::string& p, std::string_view child);

bool is_dir(const std::string& p);  // follows symbolic links
bool exists(const std::string& p);  // follows symbolic links

// Removes a directory with its whole content, ignoring every failure.
void remove_tree(const std::string& dir);

}  // namespace sorvo::editor::path
