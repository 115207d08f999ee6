// A JSON-shaped value: the C++ form of the plain records the engine exchanges
// with the host. Objects keep insertion order, as Python dicts do.
//
// A run holds millions of these (a compile's records are trees of them), so
// a value is 16 bytes: scalars and texts of up to 14 bytes inline, a longer
// text in one heap block, a list or an object as one pointer to a single
// block holding its size, capacity and elements (null when empty).
#pragma once
#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace sorvo {

static_assert(std::endian::native == std::endian::little, "Value packs its tag into its last byte");

// Types whose objects may be moved by copying their bytes (no pointer into
// themselves, as a std::string's inline buffer has).
template <typename T>
inline constexpr bool bytewise_movable = std::is_trivially_copyable_v<T>;

// A vector in one pointer: the size and capacity live at the head of the
// element block, so an empty one costs 8 bytes and no allocation. Elements
// are moved by copying their bytes when the block grows or shifts.
template <typename T>
class Vec {
  struct Head {
    uint32_t size, cap;
  };
  static_assert(alignof(Head) <= 8);

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Vec() noexcept = default;
  explicit Vec(size_t n) {
    reserve(n);
    for (size_t i = 0; i < n; ++i) emplace_back();
  }
  Vec(size_t n, const T& x) {
    reserve(n);
    for (size_t i = 0; i < n; ++i) push_back(x);
  }
  Vec(std::initializer_list<T> xs) : Vec(xs.begin(), xs.end()) {}
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  Vec(It first, It last) {
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>)
      reserve(static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }
  Vec(const Vec& o) : Vec(o.begin(), o.end()) {}
  Vec(Vec&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  // Copy and move alike: the argument is made, then swapped in.
  Vec& operator=(Vec o) noexcept {
    swap(o);
    return *this;
  }
  Vec& operator=(std::initializer_list<T> xs) { return *this = Vec(xs); }
  ~Vec() {
    clear();
    std::free(h_);
  }
  void swap(Vec& o) noexcept { std::swap(h_, o.h_); }
  friend void swap(Vec& a, Vec& b) noexcept { a.swap(b); }

  size_t size() const { return h_ ? h_->size : 0; }
  size_t capacity() const { return h_ ? h_->cap : 0; }
  bool empty() const { return size() == 0; }
  T* data() { return h_ ? elems() : nullptr; }
  const T* data() const { return h_ ? elems() : nullptr; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T* cbegin() const { return begin(); }
  const T* cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  T& operator[](size_t i) { return elems()[i]; }
  const T& operator[](size_t i) const { return elems()[i]; }
  T& at(size_t i) { return i < size() ? elems()[i] : throw std::out_of_range("Vec::at"); }
  const T& at(size_t i) const { return i < size() ? elems()[i] : throw std::out_of_range("Vec::at"); }
  T& front() { return elems()[0]; }
  const T& front() const { return elems()[0]; }
  T& back() { return elems()[h_->size - 1]; }
  const T& back() const { return elems()[h_->size - 1]; }

  void reserve(size_t n) {
    if (n > capacity()) regrow(n);
  }
  void shrink_to_fit() {
    if (!h_ || h_->size == h_->cap) return;
    if (h_->size == 0) {
      std::free(h_);
      h_ = nullptr;
      return;
    }
    regrow(h_->size);
  }
  void clear() {
    if (!h_) return;
    std::destroy(begin(), end());
    h_->size = 0;
  }

  void push_back(const T& x) { emplace_back(x); }
  void push_back(T&& x) { emplace_back(std::move(x)); }
  template <typename... A>
  T& emplace_back(A&&... a) {
    size_t n = size();
    if (n == capacity()) {
      // Built first: an argument may refer to an element the growth moves.
      alignas(T) unsigned char tmp[sizeof(T)];
      T* t = ::new (tmp) T(std::forward<A>(a)...);
      try {
        regrow(grown(n + 1));
      } catch (...) {
        t->~T();
        throw;
      }
      std::memcpy(static_cast<void*>(elems() + n), tmp, sizeof(T));
    } else {
      ::new (static_cast<void*>(elems() + n)) T(std::forward<A>(a)...);
    }
    ++h_->size;
    return elems()[n];
  }
  void pop_back() {
    elems()[h_->size - 1].~T();
    --h_->size;
  }
  void resize(size_t n) {
    while (size() > n) pop_back();
    if (n > size()) {
      reserve(n);
      while (size() < n) emplace_back();
    }
  }

  T* insert(const T* pos, const T& x) { return emplace(pos, x); }
  T* insert(const T* pos, T&& x) { return emplace(pos, std::move(x)); }
  template <typename... A>
  T* emplace(const T* pos, A&&... a) {
    size_t at = static_cast<size_t>(pos - begin());
    emplace_back(std::forward<A>(a)...);
    rotate_back(at, 1);
    return begin() + at;
  }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  T* insert(const T* pos, It first, It last) {
    size_t at = static_cast<size_t>(pos - begin());
    Vec add(first, last);  // first: the range may lie in this vector
    size_t n = add.size();
    if (n == 0) return begin() + at;
    if (size() + n > capacity()) regrow(grown(size() + n));
    std::memcpy(static_cast<void*>(end()), add.data(), n * sizeof(T));
    add.h_->size = 0;
    h_->size += static_cast<uint32_t>(n);
    rotate_back(at, n);
    return begin() + at;
  }
  T* erase(const T* pos) { return erase(pos, pos + 1); }
  T* erase(const T* first, const T* last) {
    size_t at = static_cast<size_t>(first - begin()), n = static_cast<size_t>(last - first);
    if (n == 0) return begin() + at;
    T* p = begin() + at;
    std::destroy(p, p + n);
    std::memmove(static_cast<void*>(p), p + n, (size() - at - n) * sizeof(T));
    h_->size -= static_cast<uint32_t>(n);
    return begin() + at;
  }

  friend bool operator==(const Vec& a, const Vec& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }

 private:
  T* elems() const { return reinterpret_cast<T*>(reinterpret_cast<char*>(h_) + sizeof(Head)); }
  // Doubling, as std::vector grows, but an object starts with room for two
  // members: records are built a member at a time and most have several
  // (four would save more allocations but hold more unused room at the peak).
  static constexpr size_t kFirst = sizeof(T) >= 32 ? 2 : 1;
  size_t grown(size_t need) const {
    size_t cap = capacity() ? 2 * capacity() : kFirst;
    return need > cap ? need : cap;
  }
  void regrow(size_t cap);
  // Moves the last n elements to `at`, shifting the ones from `at` up.
  void rotate_back(size_t at, size_t n);

  Head* h_ = nullptr;
};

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
  Key& operator=(Key o) noexcept {
    swap(o);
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
  void swap(Key& o) noexcept { std::swap(buf_, o.buf_); }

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

struct Value;
// Both own their heap blocks through plain pointers.
template <>
inline constexpr bool bytewise_movable<Value> = true;
template <>
inline constexpr bool bytewise_movable<std::pair<Key, Value>> = true;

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
  // The first member under each of `keys` (nullptr where there is none), in
  // one scan that ends once every key is found.
  template <size_t N>
  std::array<const Value*, N> find_each(const std::string_view (&keys)[N]) const;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  Vec<Item>& items() { return items_; }
  const Vec<Item>& items() const { return items_; }
  bool operator==(const Object& o) const;

 private:
  Vec<Item> items_;
};

using Array = Vec<Value>;

// The text a Value holds, seen in place: it lives inside its Value (so a
// reference to it is as long-lived as the Value) and is NUL-terminated.
// Neither copyable nor built on its own; take a std::string with str().
class Str {
 public:
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;

  const char* data() const { return heap() ? heap_ptr() : buf_; }
  const char* c_str() const { return data(); }
  size_t size() const { return heap() ? heap_size() : size_t(kSmall - uint8_t(buf_[kSmall])); }
  size_t length() const { return size(); }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](size_t i) const { return data()[i]; }
  char front() const { return data()[0]; }
  char back() const { return data()[size() - 1]; }
  std::string_view substr(size_t pos, size_t n = std::string_view::npos) const { return view().substr(pos, n); }
  size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }
  size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
  size_t rfind(std::string_view s, size_t pos = std::string_view::npos) const { return view().rfind(s, pos); }
  size_t rfind(char c, size_t pos = std::string_view::npos) const { return view().rfind(c, pos); }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool starts_with(char c) const { return view().starts_with(c); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  bool ends_with(char c) const { return view().ends_with(c); }
  int compare(std::string_view s) const { return view().compare(s); }

  template <typename T>
    requires std::is_convertible_v<const T&, std::string_view>
  friend bool operator==(const Str& a, const T& b) {
    return a.view() == std::string_view(b);
  }
  template <typename T>
    requires std::is_convertible_v<const T&, std::string_view>
  friend std::strong_ordering operator<=>(const Str& a, const T& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const Str& a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a.view()).append(b);
    return s;
  }
  friend std::string operator+(std::string_view a, const Str& b) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a).append(b.view());
    return s;
  }

 private:
  friend struct Value;
  Str() noexcept { std::memset(buf_, 0, sizeof buf_); }
  ~Str() = default;

  // Byte 15 is the Value's tag. An inline text keeps kSmall - size in
  // byte 14, so a 14-byte text's size byte doubles as its NUL; a heap one
  // keeps its block pointer in bytes 0-7 and its size in bytes 8-14.
  static constexpr size_t kSmall = 14;
  static constexpr uint8_t kHeap = 0x80;
  uint8_t tag() const { return uint8_t(buf_[15]); }
  void set_tag(uint8_t t) { buf_[15] = char(t); }
  bool heap() const { return tag() & kHeap; }
  char* heap_ptr() const {
    char* p;
    std::memcpy(&p, buf_, sizeof p);
    return p;
  }
  size_t heap_size() const {
    uint64_t n = 0;
    std::memcpy(&n, buf_ + 8, 7);
    return n;
  }
  // Fills an empty cell with a text; `string_tag` is the Value's tag for
  // an inline text.
  void assign(std::string_view s, uint8_t string_tag) {
    if (s.size() <= kSmall) {
      if (!s.empty()) std::memcpy(buf_, s.data(), s.size());
      buf_[s.size()] = '\0';
      buf_[kSmall] = char(uint8_t(kSmall - s.size()));
      set_tag(string_tag);
      return;
    }
    if (s.size() >= (uint64_t(1) << 56)) throw std::length_error("text too long");
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    std::memcpy(buf_, &p, sizeof p);
    uint64_t n = s.size();
    std::memcpy(buf_ + 8, &n, 7);
    set_tag(string_tag | kHeap);
  }

  alignas(8) char buf_[16];
};

struct Value {
  enum class Type : uint8_t { Null, Bool, Int, Float, String, Array, Object };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept { scalar(Type::Bool, b); }
  Value(int i) noexcept : Value(static_cast<long long>(i)) {}
  Value(long i) noexcept : Value(static_cast<long long>(i)) {}
  Value(long long i) noexcept { scalar(Type::Int, int64_t(i)); }
  Value(unsigned i) noexcept : Value(static_cast<long long>(i)) {}
  Value(unsigned long i) noexcept : Value(static_cast<long long>(i)) {}
  Value(unsigned long long i) noexcept : Value(static_cast<long long>(i)) {}
  Value(double d) noexcept { scalar(Type::Float, d); }
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(std::string_view s) { cell_.assign(s, uint8_t(Type::String)); }
  Value(const Str& s) : Value(s.view()) {}
  Value(sorvo::Array a) noexcept {
    new (slot()) sorvo::Array(std::move(a));
    cell_.set_tag(uint8_t(Type::Array));
  }
  Value(sorvo::Object o) noexcept {
    new (slot()) sorvo::Object(std::move(o));
    cell_.set_tag(uint8_t(Type::Object));
  }

  Value(const Value& o);
  // A moved-from value keeps its type, emptied, as a moved-from std::variant does.
  Value(Value&& o) noexcept {
    std::memcpy(cell_.buf_, o.cell_.buf_, sizeof cell_.buf_);
    o.emptied();
  }
  Value& operator=(Value o) noexcept {
    swap(o);
    return *this;
  }
  ~Value() {
    if (owns()) release();
  }
  void swap(Value& o) noexcept { std::swap(cell_.buf_, o.cell_.buf_); }

  Type type() const { return static_cast<Type>(cell_.tag() & 0x7F); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_int() const { return type() == Type::Int; }
  bool is_float() const { return type() == Type::Float; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // The accessors throw std::bad_variant_access on a value of another type.
  bool as_bool() const { return scalar<bool>(Type::Bool); }
  int64_t as_int() const { return scalar<int64_t>(Type::Int); }
  double as_float() const { return scalar<double>(Type::Float); }
  const Str& as_string() const {
    expect(Type::String);
    return cell_;
  }
  // The text as an owned string, leaving an empty one (a copy: the inline
  // and heap forms have no std::string buffer to hand over).
  std::string take_string();
  const sorvo::Array& as_array() const { return expect(Type::Array), *std::launder(reinterpret_cast<const sorvo::Array*>(cell_.buf_)); }
  sorvo::Array& as_array() { return expect(Type::Array), *std::launder(reinterpret_cast<sorvo::Array*>(cell_.buf_)); }
  const sorvo::Object& as_object() const { return expect(Type::Object), *std::launder(reinterpret_cast<const sorvo::Object*>(cell_.buf_)); }
  sorvo::Object& as_object() { return expect(Type::Object), *std::launder(reinterpret_cast<sorvo::Object*>(cell_.buf_)); }

  // Python truthiness.
  bool truthy() const;
  // Object member or nullptr (also nullptr when this is not an object).
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);

  bool operator==(const Value& o) const;

 private:
  void* slot() { return cell_.buf_; }
  template <typename T>
  void scalar(Type t, T x) {
    std::memcpy(cell_.buf_, &x, sizeof x);
    cell_.set_tag(uint8_t(t));
  }
  template <typename T>
  T scalar(Type t) const {
    expect(t);
    T x;
    std::memcpy(&x, cell_.buf_, sizeof x);
    return x;
  }
  void expect(Type t) const {
    if (type() != t) throw std::bad_variant_access();
  }
  // A heap text, a list or an object: something to free or to empty.
  bool owns() const { return cell_.tag() >= uint8_t(Type::Array); }
  void release() noexcept;
  void emptied() noexcept;

  Str cell_;
};
static_assert(sizeof(Value) == 16);

// Inlined where called, so that the keys' lengths are constants there.
template <size_t N>
[[gnu::always_inline]] inline std::array<const Value*, N> Object::find_each(const std::string_view (&keys)[N]) const {
  std::array<const Value*, N> out{};
  size_t left = N;
  for (const Item& item : items_) {
    const std::string_view k = item.first.view();
    for (size_t j = 0; j < N; ++j) {
      if (k.size() != keys[j].size() || out[j] || std::memcmp(k.data(), keys[j].data(), k.size()) != 0) continue;
      out[j] = &item.second;
      if (--left == 0) return out;
      break;
    }
  }
  return out;
}

static_assert(sizeof(Object::Item) == 32);

// Inline: every record builder pushes its members this way, mostly with literal keys.
inline Value& Object::push(Key key, Value v) {
  items_.emplace_back(std::move(key), std::move(v));
  return items_.back().second;
}

template <typename T>
void Vec<T>::regrow(size_t cap) {
  static_assert(bytewise_movable<T>, "Vec moves its elements as bytes");
  if (cap > UINT32_MAX) throw std::length_error("Vec too long");
  void* p = std::realloc(h_, sizeof(Head) + cap * sizeof(T));
  if (!p) throw std::bad_alloc();
  bool fresh = !h_;
  h_ = static_cast<Head*>(p);
  if (fresh) h_->size = 0;
  h_->cap = static_cast<uint32_t>(cap);
}

template <typename T>
void Vec<T>::rotate_back(size_t at, size_t n) {
  size_t total = size();
  if (n == 0 || at + n == total) return;
  T* p = elems();
  size_t tail = total - at - n;
  alignas(8) unsigned char small[128];
  auto* tmp = n * sizeof(T) <= sizeof small ? small : static_cast<unsigned char*>(std::malloc(n * sizeof(T)));
  if (!tmp) throw std::bad_alloc();
  std::memcpy(tmp, static_cast<void*>(p + total - n), n * sizeof(T));
  std::memmove(static_cast<void*>(p + at + n), p + at, tail * sizeof(T));
  std::memcpy(static_cast<void*>(p + at), tmp, n * sizeof(T));
  if (tmp != small) std::free(tmp);
}


inline Object::Object(std::initializer_list<Item> items) : items_(items) {}

}  // namespace sorvo

template <>
struct std::hash<sorvo::Str> {
  size_t operator()(const sorvo::Str& s) const noexcept { return std::hash<std::string_view>{}(s.view()); }
};
