/*
 * Does path arithmetic purely on text, so symbolic links and the existence of files play no part.
 * The joining and normalising functions build new strings, while the component functions return
 * views into the caller's string, which has to outlive them. The relative-path function parses
 * both arguments into a root and components, compares them pairwise and joins what is left over,
 * so differences such as doubled slashes do not affect the result.
 */
#include "cartograph2/files/posix_path.h"

#include "common/errors.h"
#include "common/path_parts.h"
#include "common/text.h"

namespace sorvo::cartograph2::posix {

// An empty b still gets the separator: join("a", "") is "a/", while join("", "b") is "b".
std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string join(std::string_view a, std::string_view b, std::string_view c) { return join(join(a, b), c); }

namespace {

// Whether p is its own normal form: one leading slash at most, and no empty,
// "." or ".." component (most joined import paths are).
bool is_normal(std::string_view p) {
  // A lone "/" is empty after this and reports false, so normalise rebuilds it the slow way. "//a"
  // fails too, because its second slash leaves an empty first component.
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) return false;
  size_t i = 0;
  for (;;) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const size_t n = j - i;
    // The n == 0 test comes first because after a trailing slash i equals p.size() and p[i] would
    // lie past the end.
    if (n == 0 || (p[i] == '.' && (n == 1 || (n == 2 && p[i + 1] == '.')))) return false;
    if (j == p.size()) return true;
    i = j + 1;
  }
}

}  // namespace

std::string normalise(std::string_view p) {
  if (is_normal(p)) return std::string(p);
  bool absolute = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  pathparts::for_each_component(p, [&](std::string_view c) {
    // For "a/../../b", the first ".." removes "a", the second finds nothing to remove and stays,
    // giving "../b". A leading ".." stays even in an absolute path: "/../a" is unchanged.
    if (c == ".." && !parts.empty() && parts.back() != "..") parts.pop_back();
    else parts.push_back(c);
  });
  std::string out = absolute ? "/" : "";
  pathparts::append_joined(out, parts);
  return out.empty() ? "." : out;
}

std::string parent(std::string_view d) {
  size_t pos = d.rfind('/');
  if (pos == std::string_view::npos) return ".";
  // Without this case "/a" would yield an empty string instead of the root.
  if (pos == 0) return "/";
  return std::string(d.substr(0, pos));
}

std::string_view last_component(std::string_view p) {
  size_t pos = p.rfind('/');
  return pos == std::string_view::npos ? p : p.substr(pos + 1);
}

std::string_view stem(std::string_view p) {
  std::string_view name = last_component(p);
  size_t dot = name.rfind('.');
  // "a.tar.gz" gives "a.tar", and ".profile" stays whole because its only dot is at position 0.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string_view dir_of(std::string_view p) {
  size_t pos = p.rfind('/');
  return pos == std::string_view::npos ? std::string_view() : p.substr(0, pos);
}

namespace {

// PurePosixPath parsing: the root ("", "/" or "//") and the non-empty,
// non-"." components.
struct Parsed {
  std::string root;
  std::vector<std::string_view> parts;
};

Parsed parse(std::string_view p) {
  Parsed r;
  size_t lead = 0;
  while (lead < p.size() && p[lead] == '/') ++lead;
  // Exactly two leading slashes form a root of their own; three or more collapse to "/".
  if (lead == 2) r.root = "//";
  else if (lead > 0) r.root = "/";
  pathparts::for_each_component(p.substr(lead), [&](std::string_view c) { r.parts.push_back(c); });
  return r;
}

std::string format(const Parsed& p, const char* empty) {
  std::string out = p.root;
  pathparts::append_joined(out, p.parts);
  return out.empty() ? empty : out;
}

}  // namespace

std::string relative_to(std::string_view path, std::string_view base) {
  Parsed a = parse(path), b = parse(base);
  bool ok;
  if (b.root.empty() && b.parts.empty()) {
    ok = a.root.empty();  // relative to "." only when itself relative
  } else {
    // Roots must match exactly, so "//a" does not lie under "/". Components are compared as text,
    // without resolving "..".
    ok = a.root == b.root && a.parts.size() >= b.parts.size();
    for (size_t k = 0; ok && k < b.parts.size(); ++k) ok = a.parts[k] == b.parts[k];
  }
  if (!ok)
    throw sorvo::ValueError(text::repr(format(a, ".")) + " is not in the subpath of " + text::repr(format(b, "")) +
                            " OR one path is relative and the other is absolute.");
  std::string out;
  for (size_t k = b.parts.size(); k < a.parts.size(); ++k) {
    if (!out.empty()) out += '/';
    out += a.parts[k];
  }
  // "src/a/b.py" relative to "src" gives "a/b.py"; equal paths leave no components and give ".".
  return out.empty() ? "." : out;
}

}  // namespace sorvo::cartograph2::posix
