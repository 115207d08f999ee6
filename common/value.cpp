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

Value& Object::set(std::string_view key, Value v) {
  if (Value* cur = find(key)) {
    *cur = std::move(v);
    return *cur;
  }
  items_.emplace_back(key, std::move(v));
  return items_.back().second;
}

Value& Object::push(Key key, Value v) {
  items_.emplace_back(std::move(key), std::move(v));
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
  if (items_.size() != o.items_.size()) return false;
  for (const auto& it : items_) {
    const Value* other = o.find(it.first);
    if (!other || !(*other == it.second)) return false;
  }
  return true;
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
  return is_object() ? as_object().find(key) : nullptr;
}

Value* Value::get(std::string_view key) {
  return is_object() ? as_object().find(key) : nullptr;
}

void shrink_to_fit(Object& o) {
  for (auto& [key, v] : o.items()) shrink_to_fit(v);
  o.items().shrink_to_fit();
}

void shrink_to_fit(Value& v) {
  switch (v.type()) {
    case Value::Type::String: v.as_string().shrink_to_fit(); break;
    case Value::Type::Array:
      for (Value& e : v.as_array()) shrink_to_fit(e);
      v.as_array().shrink_to_fit();
      break;
    case Value::Type::Object: shrink_to_fit(v.as_object()); break;
    default: break;
  }
}

}  // namespace sorvo
