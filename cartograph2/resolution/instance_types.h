// Constructor-typed locals: which class a plain variable holds from which line
// to which line (d = Dog(), new Dog(), Dog::new(), Dog.new, Dog { }), and the
// receiver variable of a receiver-declared method.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cartograph2/resolution/name_table.h"
#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/spread.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

struct TypeInterval {
  SymbolId type;
  int64_t start_line = 0;
  std::optional<int64_t> end_line;  // nullopt: to the end of the scope
  bool covers(int64_t line) const { return start_line <= line && (!end_line || line < *end_line); }
};
// scope id -> variable name -> intervals (constructor intervals by line, a
// receiver interval last).
using InstanceTypeTable = OrderedMap<std::string, OrderedMap<std::string, std::vector<TypeInterval>>>;
using RubyPaths = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// The type name a value text constructs (the capture of the first matching
// pattern of _CTOR_RHS_RES), or nullopt.
std::optional<std::string> _ctor_type_name(std::string_view rhs);
// The same found by the patterns alone, for any text.
std::optional<std::string> _ctor_type_name_by_patterns(std::string_view rhs);

RubyPaths _ruby_paths(const Array& results);

// Class resolution shared by the per-file step; remembers per bare name
// whether its candidates are one ruby class reopened in several files.
class CtorClassResolver {
 public:
  CtorClassResolver(const NameTable& top_level_classes, const RubyPaths& ruby_paths)
      : classes_(top_level_classes), ruby_paths_(ruby_paths) {}
  const SymbolId* resolve(std::string_view name, std::string_view file_path) const;

 private:
  const NameTable& classes_;
  const RubyPaths& ruby_paths_;
  mutable std::unordered_map<std::string, bool, StringHash, std::equal_to<>> reopened_;
};

// One file's fragment; every key begins with the file's path.
InstanceTypeTable _instance_types_for_file(const Value& r, const NameTable& top_level_classes,
                                           const RubyPaths& ruby_paths);
InstanceTypeTable _instance_types_for_file(const Value& r, const CtorClassResolver& classes);

// The files' fragments, made on `spread`'s workers and merged in walk order.
InstanceTypeTable infer_instance_types(const Array& results, const NameTable& top_level_classes,
                                       const Spread& spread = {});

Value to_value(const InstanceTypeTable& table);

}  // namespace sorvo::cartograph2::resolution
