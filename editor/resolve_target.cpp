/*
 * Finds which file a loosely written path means. The name and the known paths are compared as keys
 * that ignore case and slash direction, and a known path matches when it is equal or ends with the
 * name at a component boundary. One match gives its path, several give their indexes, and none
 * leads to the join with the root.
 */
#include "editor/resolve_target.h"

#include "cartograph2/files/posix_path.h"
#include "common/text.h"
#include "editor/host_path.h"

namespace sorvo::editor {

namespace {

// Backslashes as "/", lower-cased; bytes that are not UTF-8 (escaped in the
// host's form) stay as they are, as lower() leaves lone surrogates.
std::string path_key(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t run = 0, i = 0;
  auto flush = [&](size_t upto) {
    if (upto > run) out += text::lower(s.substr(run, upto - run));
  };
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: 0xC3 shifted right by 5 is 6, so two bytes.
    // A length of 0 marks a byte that cannot start one.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len && i + len <= s.size() && (len == 1 || text::is_valid_utf8(s.substr(i, len)))) {
      i += len;
      continue;
    }
    // Lower-cases the valid run before the bad byte, then copies that byte unchanged and starts a
    // new run after it.
    flush(i);
    out += s[i];
    run = ++i;
  }
  flush(s.size());
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool ends_with_component(std::string_view key, std::string_view needle) {
  // "src/a.py" ends with the component "a.py", but "src/ba.py" does not, as the byte before the
  // match is "b" and not "/".
  return key.size() > needle.size() && key.compare(key.size() - needle.size(), needle.size(), needle) == 0 &&
         key[key.size() - needle.size() - 1] == '/';
}

}  // namespace

Resolution resolve_target(std::string_view root, std::string_view path_str, const std::vector<std::string>& known) {
  Resolution r;
  std::string needle = path_key(path_str);
  for (size_t i = 0; i < known.size(); ++i) {
    std::string key = path_key(known[i]);
    if (key == needle || ends_with_component(key, needle)) r.hits.push_back(i);
  }
  if (r.hits.size() == 1) {
    r.path = abspath(cartograph2::posix::join(root, known[r.hits[0]]));
    r.hits.clear();
    return r;
  }
  if (r.hits.size() > 1) {
    r.kind = Resolution::Kind::Ambiguous;
    return r;
  }
  std::string joined = cartograph2::posix::join(root, path_str);
  // The test follows symbolic links, while the path returned below is only normalised, so links in
  // it stay as named.
  if (!within_root(root, joined)) {
    r.kind = Resolution::Kind::Outside;
    return r;
  }
  r.path = abspath(joined);
  return r;
}

}  // namespace sorvo::editor
