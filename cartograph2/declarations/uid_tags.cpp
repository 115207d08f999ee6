#include "cartograph2/declarations/uid_tags.h"

#include <openssl/evp.h>

#include "common/depth_guard.h"
#include "common/text.h"

namespace sorvo::cartograph2 {

namespace {

// One fetched digest and context per thread: a one-shot EVP_Digest looks the
// algorithm up and allocates a context on every call, several times the cost
// of hashing a signature.
struct Sha1 {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Sha1() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
};

// Replaces the bytes of out from `at` on by the first `digits` hex digits of
// their SHA-1.
void hash_tail_to_hex(std::string& out, size_t at, size_t digits) {
  thread_local Sha1 sha;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!sha.md || !sha.ctx || EVP_DigestInit_ex2(sha.ctx, sha.md, nullptr) != 1 ||
      EVP_DigestUpdate(sha.ctx, out.data() + at, out.size() - at) != 1 || EVP_DigestFinal_ex(sha.ctx, md, &len) != 1)
    throw std::runtime_error("SHA-1 digest failed");
  out.resize(at);
  static const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < digits && i / 2 < len; ++i) out.push_back(hex[i % 2 ? md[i / 2] & 15 : md[i / 2] >> 4]);
}

// Appends the tag of a node of this type, signature and parameters (each
// null when missing) to out.
void append_tag(std::string& out, const sorvo::Value* type, const sorvo::Value* signature,
                const sorvo::Value* parameters, std::string_view language) {
  std::string_view kind = type && type->is_string() ? std::string_view(type->as_string()) : std::string_view();
  if (kind.empty()) kind = "Symbol";
  out += '#';
  out += kind;
  if (is_function_kind(kind) && is_uid_overload_lang(language)) {
    if (signature && signature->is_string() && !signature->as_string().empty()) {
      out += '$';
      // The squeezed signature is written where its digest goes, then
      // replaced by it: no string of its own.
      const size_t at = out.size();
      text::append_without_ws(out, signature->as_string());
      hash_tail_to_hex(out, at, 6);
      return;
    }
    size_t count = parameters && parameters->is_array() ? parameters->as_array().size() : 0;
    out += std::to_string(count);
  }
}

// The members tagging reads, found in one scan of the node's members (each
// key's first occurrence, as get() finds it).
struct TagMembers {
  sorvo::Value* qualified_name = nullptr;
  const sorvo::Value *name = nullptr, *type = nullptr, *signature = nullptr, *parameters = nullptr;
  sorvo::Value* children = nullptr;
};

TagMembers tag_members(sorvo::Object& o) {
  TagMembers m;
  for (auto& [k, v] : o.items()) {
    std::string_view key = k.view();
    auto take = [&](auto*& slot, std::string_view want) {
      if (!slot && key == want) slot = &v;
    };
    switch (key.size()) {
      case 4: take(m.name, "name"), take(m.type, "type"); break;
      case 8: take(m.children, "children"); break;
      case 9: take(m.signature, "signature"); break;
      case 10: take(m.parameters, "parameters"); break;
      case 14: take(m.qualified_name, "qualified_name"); break;
      default: break;
    }
  }
  return m;
}

// `tagged` is a scratch buffer the whole walk shares.
void tag_walk(sorvo::Array& nodes, std::string_view language, std::string_view orig_prefix,
              std::string_view tagged_prefix, UidMap* map, DepthGuard& guard, std::string& tagged) {
  DepthGuard::Enter enter(guard);
  for (sorvo::Value& n : nodes) {
    if (!n.is_object()) continue;
    TagMembers m = tag_members(n.as_object());
    // The untagged name: the qualified name moved out of its member (no copy),
    // or the bare name when that is missing or empty.
    sorvo::Value old;
    std::string bare;
    std::string_view orig;
    if (m.qualified_name && m.qualified_name->is_string() && !m.qualified_name->as_string().empty()) {
      old = std::move(*m.qualified_name);
      orig = old.as_string();
    } else {
      if (m.name && m.name->is_string()) bare = m.name->as_string();
      orig = bare;
    }
    // Built in the shared buffer, copied into the node, and handed on as the
    // node's own member: the recursion below reuses the buffer.
    tagged.clear();
    if (!orig_prefix.empty() && orig.starts_with(orig_prefix))
      tagged.append(tagged_prefix).append(orig.substr(orig_prefix.size()));
    else
      tagged.append(orig);
    append_tag(tagged, m.type, m.signature, m.parameters, language);
    sorvo::Array* kids = m.children && m.children->is_array() ? &m.children->as_array() : nullptr;
    const sorvo::Value* written;
    if (m.qualified_name) {
      *m.qualified_name = sorvo::Value(std::string_view(tagged));
      written = m.qualified_name;
    } else {
      written = &n.as_object().set("qualified_name", tagged);  // appended: the members may have moved
      kids = node::children(n);
    }
    if (map) (*map)[std::string(orig)] = tagged;
    // The member stays put while the children change: they live in blocks of their own.
    if (kids && !kids->empty()) tag_walk(*kids, language, orig, written->as_string(), map, guard, tagged);
  }
}

bool tag_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Removes every match of UID_TAG_PATTERN from s (\d: any Unicode decimal digit).
void strip_into(std::string_view s, std::string& out) {
  size_t i = 0, n = s.size();
  while (i < n) {
    // The text up to the next '#' goes over in one piece.
    size_t hash = s.find('#', i);
    if (hash == std::string_view::npos) hash = n;
    out.append(s.substr(i, hash - i));
    i = hash;
    if (i >= n) break;
    if (i + 1 >= n || !tag_letter(s[i + 1])) {
      out.push_back(s[i++]);
      continue;
    }
    size_t j = i + 1;
    while (j < n && tag_letter(s[j])) ++j;
    if (j + 1 < n && s[j] == '$' && hex_digit(s[j + 1])) {
      ++j;
      while (j < n && hex_digit(s[j])) ++j;
    } else {
      // ASCII digits inline; only a non-ASCII character needs decoding.
      while (j < n) {
        unsigned char b = static_cast<unsigned char>(s[j]);
        if (b < 0x80) {
          if (b < '0' || b > '9') break;
          ++j;
          continue;
        }
        size_t k = j;
        if (!text::is_decimal(text::next_cp(s, k))) break;
        j = k;
      }
    }
    i = j;
  }
}

}  // namespace

bool is_uid_overload_lang(std::string_view language) {
  return language == "java" || language == "cpp" || language == "csharp";
}

std::string _uid_tag(const sorvo::Value& item, std::string_view language) {
  std::string out;
  append_tag(out, item.get("type"), item.get("signature"), item.get("parameters"), language);
  return out;
}

UidMap tag_qualified_names(StructureTree& tree, std::string_view language) {
  UidMap map;
  DepthGuard guard;
  thread_local std::string buffer;
  tag_walk(tree, language, {}, {}, &map, guard, buffer);
  return map;
}

void tag_qualified_names_only(StructureTree& tree, std::string_view language) {
  DepthGuard guard;
  thread_local std::string buffer;
  tag_walk(tree, language, {}, {}, nullptr, guard, buffer);
}

std::string strip_uid_tags(std::string_view name) {
  if (name.find('#') == std::string_view::npos) return std::string(name);
  std::string out;
  strip_uid_tags_into(name, out);
  return out;
}

void strip_uid_tags_into(std::string_view name, std::string& out) {
  size_t first = name.find('#');
  if (first == std::string_view::npos) {
    out.assign(name);
    return;
  }
  strip_uid_tags_at(name, first, out);
}

void strip_uid_tags_at(std::string_view name, size_t first_hash, std::string& out) {
  out.clear();
  out.reserve(name.size());
  size_t sep = name.find("::");
  if (sep != std::string_view::npos && name.substr(0, sep).find('/') != std::string_view::npos) {
    out.append(name.substr(0, sep + 2));
    strip_into(name.substr(sep + 2), out);
  } else {
    // The text before the first '#' holds no tag.
    out.append(name.substr(0, first_hash));
    strip_into(name.substr(first_hash), out);
  }
}

}  // namespace sorvo::cartograph2
