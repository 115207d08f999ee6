/*
 * Reads typed fields from web records and turns malformed input into exceptions, so callers need
 * no checks of their own. The typed readers go through field(), which first requires a mapping and
 * then the key, and they add a test of the value's type. References returned point into the record
 * and last only as long as it stays unchanged.
 */
#include "pagehook/records.h"

namespace sorvo::pagehook {

namespace {
// Marked noreturn because the readers rely on it: they go straight on to the typed access after a
// failed test.
[[noreturn]] void wrong_type(std::string_view key, const char* want) {
  throw TypeError("record key '" + std::string(key) + "' must be " + want);
}
}  // namespace

const Value& field(const Value& obj, std::string_view key) {
  if (!obj.is_object()) throw TypeError("a web record must be a mapping");
  const Value* v = obj.as_object().find(key);
  if (!v) throw KeyError(std::string(key));
  return *v;
}

Value& field(Value& obj, std::string_view key) {
  // Casting const away is sound because this overload receives a non-const object.
  return const_cast<Value&>(field(static_cast<const Value&>(obj), key));
}

const Array& array_field(const Value& obj, std::string_view key) {
  const Value& v = field(obj, key);
  if (!v.is_array()) wrong_type(key, "a list");
  return v.as_array();
}

const Object& object_field(const Value& obj, std::string_view key) {
  const Value& v = field(obj, key);
  if (!v.is_object()) wrong_type(key, "a mapping");
  return v.as_object();
}

const Str& string_field(const Value& obj, std::string_view key) {
  const Value& v = field(obj, key);
  if (!v.is_string()) wrong_type(key, "a string");
  return v.as_string();
}

long long int_field(const Value& obj, std::string_view key) {
  const Value& v = field(obj, key);
  if (!v.is_int()) wrong_type(key, "an integer");
  return v.as_int();
}

const Str* string_or_null(const Value& obj, std::string_view key) {
  const Value& v = field(obj, key);
  // Null is an accepted value here, but a missing key still throws.
  if (v.is_null()) return nullptr;
  if (!v.is_string()) wrong_type(key, "a string or None");
  return &v.as_string();
}

std::string markup_uid(std::string_view prefix, std::string_view path, long long line) {
  std::string out(prefix);
  out += "::";
  out += path;
  out += ':';
  out += std::to_string(line);
  return out;
}

}  // namespace sorvo::pagehook
