/*
 * Implements a JSON-like value and its insertion-ordered object, which finds keys by linear scan.
 * Strings, arrays and objects may own heap memory, so copying, releasing and emptying a value each
 * branch on the type tag, while other payloads are plain bytes in the cell. Equality and
 * truthiness recurse or dispatch on the same tag.
 */
#include "common/value.h"

#include <stdexcept>

namespace sorvo {

const Value* Object::find(std::string_view key) const {
  for (const auto& it : items_)
    if (it.first == key) return &it.second;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (auto& it : items_)
    if (it.first == key) return &it.second;
  return nullptr;
}

// Replacing a value keeps the key's original position; a new key goes last. Looking up first is
// what keeps keys unique.
Value& Object::set(std::string_view key, Value v) {
  if (Value* cur = find(key)) {
    *cur = std::move(v);
    return *cur;
  }
  items_.emplace_back(key, std::move(v));
  return items_.back().second;
}

bool Object::erase(std::string_view key) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == key) {
      items_.erase(it);
      return true;
    }
  }
  return false;
}

const Value& Object::at(std::string_view key) const {
  if (const Value* v = find(key)) return *v;
  throw std::out_of_range(std::string(key));
}

// Dict equality ignores order, as Python's does.
bool Object::operator==(const Object& o) const {
  // With equal sizes and unique keys, checking one direction is enough: {a:1, b:2} equals {b:2,
  // a:1}.
  if (items_.size() != o.items_.size()) return false;
  for (const auto& it : items_) {
    const Value* other = o.find(it.first);
    if (!other || !(*other == it.second)) return false;
  }
  return true;
}

Value::Value(const Value& o) {
  switch (o.type()) {
    case Type::String:
      if (o.cell_.heap()) {
        // A heap string needs its own buffer, since copying the pointer would make both values
        // free it.
        cell_.assign(o.cell_.view(), uint8_t(Type::String));
        return;
      }
      break;
    case Type::Array: new (slot()) sorvo::Array(o.as_array()); break;
    case Type::Object: new (slot()) sorvo::Object(o.as_object()); break;
    default: break;
  }
  // Inline payloads are copied whole, tag included. A container was already built in the slot, so
  // only its tag is still needed.
  if (!o.owns()) std::memcpy(cell_.buf_, o.cell_.buf_, sizeof cell_.buf_);
  else cell_.set_tag(o.cell_.tag());
}

// Leaves the tag and bytes as they were, so the cell must be overwritten or discarded afterwards.
void Value::release() noexcept {
  switch (type()) {
    case Type::String: std::free(cell_.heap_ptr()); break;
    case Type::Array: as_array().~Array(); break;
    case Type::Object: as_object().~Object(); break;
    default: break;
  }
}

// After this value's bytes moved elsewhere: an empty one of the same type.
void Value::emptied() noexcept {
  Type t = type();
  if (t == Type::String) {
    // Nothing is freed here, because the buffer now belongs to the destination.
    cell_.assign({}, uint8_t(Type::String));
  } else if (t == Type::Array || t == Type::Object) {
    std::memset(cell_.buf_, 0, 8);  // a null block pointer is the empty container
  }
}

std::string Value::take_string() {
  expect(Type::String);
  // Copied before the free, as the view may point into the heap buffer.
  std::string out(cell_.view());
  if (cell_.heap()) {
    std::free(cell_.heap_ptr());
  }
  cell_.assign({}, uint8_t(Type::String));
  return out;
}

bool Value::operator==(const Value& o) const {
  // Int 1 and Float 1.0 therefore differ, unlike in Python.
  if (type() != o.type()) return false;
  switch (type()) {
    case Type::Null: return true;
    case Type::Bool: return as_bool() == o.as_bool();
    case Type::Int: return as_int() == o.as_int();
    case Type::Float: return as_float() == o.as_float();
    case Type::String: return cell_.view() == o.cell_.view();
    case Type::Array: return as_array() == o.as_array();
    case Type::Object: return as_object() == o.as_object();
  }
  return false;
}

bool Value::truthy() const {
  switch (type()) {
    case Type::Null: return false;
    case Type::Bool: return as_bool();
    case Type::Int: return as_int() != 0;
    case Type::Float: return as_float() != 0.0;
    case Type::String: return !as_string().empty();
    case Type::Array: return !as_array().empty();
    case Type::Object: return !as_object().empty();
  }
  return false;
}

const Value* Value::get(std::string_view key) const {
  // A non-object and an absent key both give nullptr.
  return is_object() ? as_object().find(key) : nullptr;
}

Value* Value::get(std::string_view key) {
  return is_object() ? as_object().find(key) : nullptr;
}

}  // namespace sorvo
