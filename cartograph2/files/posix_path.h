// Path arithmetic on "/"-separated strings with POSIX rules, as the code map's
// root-relative paths need it (no file system access).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sorvo::cartograph2::posix {

// posixpath.join: each part after a single "/"; an absolute part restarts.
std::string join(std::string_view a, std::string_view b);
std::string join(std::string_view a, std::string_view b, std::string_view c);
// Drops empty and "." components; ".." removes a preceding component that is
// not itself "..", and stays otherwise; a leading "/" stays; "" becomes ".".
std::string normalise(std::string_view p);
// The directory part: p without its last component; "." for a bare name.
std::string parent(std::string_view d);
// Final component; its stem (without the last extension unless that dot
// begins the component); the part before the last "/" ("" at the root).
std::string_view last_component(std::string_view p);
std::string_view stem(std::string_view p);
std::string_view dir_of(std::string_view p);

// PurePosixPath(path).relative_to(base).as_posix(), lexically; throws
// sorvo::ValueError with the host's message when path does not lie under base.
std::string relative_to(std::string_view path, std::string_view base);

}  // namespace sorvo::cartograph2::posix
