// Typed reads of the web records (WebFileIR and its parts) held as Values.
// A missing key is a KeyError, a value of the wrong type a TypeError.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/value.h"

namespace sorvo::pagehook {

// One record of a file mapping, under its key; the record may be changed in place.
struct WebFile {
  std::string path;
  Value* record;
};

const Value& field(const Value& obj, std::string_view key);
Value& field(Value& obj, std::string_view key);
const Array& array_field(const Value& obj, std::string_view key);
const Object& object_field(const Value& obj, std::string_view key);
const Str& string_field(const Value& obj, std::string_view key);
long long int_field(const Value& obj, std::string_view key);
// nullptr when the value is null.
const Str* string_or_null(const Value& obj, std::string_view key);

// "<prefix>::<path>:<line>"
std::string markup_uid(std::string_view prefix, std::string_view path, long long line);

}  // namespace sorvo::pagehook
