// A JSON-shaped value: the C++ form of the plain records the engine exchanges
// with the host. Objects keep insertion order, as Python dicts do.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvo {

struct Value;
using Array = std::vector<Value>;

class Object {
 public:
  using Item = std::pair<std::string, Value>;
  Object() = default;
  Object(std::initializer_list<Item> items);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets key, keeping its place when present (dict semantics).
  Value& set(std::string key, Value v);
  // Appends without checking for an existing key; for builders that know keys are fresh.
  Value& push(std::string key, Value v);
  bool erase(std::string_view key);
  const Value& at(std::string_view key) const;  // throws std::out_of_range

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  std::vector<Item>& items() { return items_; }
  const std::vector<Item>& items() const { return items_; }
  bool operator==(const Object& o) const;

 private:
  std::vector<Item> items_;
};

struct Value {
  enum class Type : uint8_t { Null, Bool, Int, Float, String, Array, Object };
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, sorvo::Array, sorvo::Object>;
  Storage v;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(int i) : v(int64_t(i)) {}
  Value(long i) : v(int64_t(i)) {}
  Value(long long i) : v(int64_t(i)) {}
  Value(unsigned i) : v(int64_t(i)) {}
  Value(unsigned long i) : v(int64_t(i)) {}
  Value(unsigned long long i) : v(int64_t(i)) {}
  Value(double d) : v(d) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(sorvo::Array a) : v(std::move(a)) {}
  Value(sorvo::Object o) : v(std::move(o)) {}

  Type type() const { return static_cast<Type>(v.index()); }
  bool is_null() const { return v.index() == 0; }
  bool is_bool() const { return v.index() == 1; }
  bool is_int() const { return v.index() == 2; }
  bool is_float() const { return v.index() == 3; }
  bool is_string() const { return v.index() == 4; }
  bool is_array() const { return v.index() == 5; }
  bool is_object() const { return v.index() == 6; }

  bool as_bool() const { return std::get<bool>(v); }
  int64_t as_int() const { return std::get<int64_t>(v); }
  double as_float() const { return std::get<double>(v); }
  const std::string& as_string() const { return std::get<std::string>(v); }
  std::string& as_string() { return std::get<std::string>(v); }
  const sorvo::Array& as_array() const { return std::get<sorvo::Array>(v); }
  sorvo::Array& as_array() { return std::get<sorvo::Array>(v); }
  const sorvo::Object& as_object() const { return std::get<sorvo::Object>(v); }
  sorvo::Object& as_object() { return std::get<sorvo::Object>(v); }

  // Python truthiness.
  bool truthy() const;
  // Object member or nullptr (also nullptr when this is not an object).
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);

  bool operator==(const Value& o) const { return v == o.v; }
};

// Trims every array, object and string under `v` to its exact size. A
// finished record kept for the rest of a run otherwise holds up to half of
// each container grown by doubling as unused capacity.
void shrink_to_fit(Value& v);
void shrink_to_fit(Object& o);

inline Object::Object(std::initializer_list<Item> items) : items_(items) {}

}  // namespace sorvo
