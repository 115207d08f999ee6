// A JSON-shaped value: the C++ form of the plain records the engine exchanges
// with the host. Objects keep insertion order, as Python dicts do.
#pragma once
#include <compare>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sorvo {

struct Value;
using Array = std::vector<Value>;

// An object member's name in 16 bytes (half a std::string): up to 15 bytes
// inline, longer names on the heap. Maps hold millions of members whose
// names are a handful of short field names, so the name's own size counts.
class Key {
 public:
  Key() noexcept { set_small(0); }
  Key(std::string_view s) { assign(s); }
  Key(const std::string& s) : Key(std::string_view(s)) {}
  Key(const char* s) : Key(std::string_view(s)) {}
  Key(const Key& o) : Key(o.view()) {}
  Key(Key&& o) noexcept {
    std::memcpy(buf_, o.buf_, sizeof buf_);
    o.set_small(0);
  }
  Key& operator=(const Key& o) {
    if (this != &o) {
      Key copy(o);
      swap(copy);
    }
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    Key taken(std::move(o));
    swap(taken);
    return *this;
  }
  ~Key() {
    if (large()) delete[] heap();
  }

  const char* data() const { return large() ? heap() : buf_; }
  // NUL-terminated in both forms.
  const char* c_str() const { return data(); }
  size_t size() const { return large() ? heap_size() : size_t(kSmall - uint8_t(buf_[kSmall])); }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  void swap(Key& o) noexcept {
    char t[sizeof buf_];
    std::memcpy(t, buf_, sizeof buf_);
    std::memcpy(buf_, o.buf_, sizeof buf_);
    std::memcpy(o.buf_, t, sizeof buf_);
  }

  // One template for every text-like right side, so that no comparison
  // needs a conversion its reversed form does not.
  template <typename T>
    requires std::is_convertible_v<const T&, std::string_view>
  friend bool operator==(const Key& a, const T& b) {
    return a.view() == std::string_view(b);
  }
  template <typename T>
    requires std::is_convertible_v<const T&, std::string_view>
  friend std::strong_ordering operator<=>(const Key& a, const T& b) {
    return a.view() <=> std::string_view(b);
  }

 private:
  // Byte 15 is kSmall - size for an inline name (so a 15-byte name's last
  // byte doubles as its NUL), kLarge for a heap one.
  static constexpr size_t kSmall = 15;
  static constexpr uint8_t kLarge = 0xFF;
  bool large() const { return uint8_t(buf_[kSmall]) == kLarge; }
  char* heap() const {
    char* p;
    std::memcpy(&p, buf_, sizeof p);
    return p;
  }
  size_t heap_size() const {
    uint32_t n;
    std::memcpy(&n, buf_ + sizeof(char*), sizeof n);
    return n;
  }
  void set_small(size_t n) {
    buf_[n] = '\0';
    buf_[kSmall] = char(uint8_t(kSmall - n));
  }
  void assign(std::string_view s) {
    if (s.size() <= kSmall) {
      std::memcpy(buf_, s.data(), s.size());
      set_small(s.size());
      return;
    }
    if (s.size() > UINT32_MAX) throw std::length_error("object key too long");
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    std::memcpy(buf_, &p, sizeof p);
    uint32_t n = static_cast<uint32_t>(s.size());
    std::memcpy(buf_ + sizeof(char*), &n, sizeof n);
    buf_[kSmall] = char(kLarge);
  }
  alignas(8) char buf_[16];
};
static_assert(sizeof(Key) == 16);

class Object {
 public:
  using Item = std::pair<Key, Value>;
  Object() = default;
  Object(std::initializer_list<Item> items);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets key, keeping its place when present (dict semantics).
  Value& set(std::string_view key, Value v);
  // Appends without checking for an existing key; for builders that know keys are fresh.
  Value& push(Key key, Value v);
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
