// The overloads of a member, kept beside the members table (which holds one
// callable per container and name): in java, csharp and cpp a call's argument
// count picks among them where exactly one fits.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"
#include "cartograph2/resolution/spread.h"
#include "cartograph2/resolution/symbol_indexes.h"
#include "common/value.h"

namespace sorvo::cartograph2::resolution {

// What argument counts one callable accepts.
struct ParamShape {
  uint32_t required = 0;  // parameters without a default value
  uint32_t fixed = 0;     // parameters before a varargs one
  bool varargs = false;
  bool known = false;     // a parameter list was located
  std::string key;        // the parameter list without spaces and defaults: one overload's declaration and
                          // definition share it
  bool fits(size_t args) const { return args >= required && (varargs || args <= fixed); }
};

struct Overload {
  SymbolId id;
  ParamShape shape;
};

// (container id, bare name) -> its callables in registration order; only
// names with two or more callables in a language with overloads.
using OverloadTable = std::unordered_map<PairKey, std::vector<Overload>, PairHash, PairEq>;

bool has_overloads(std::string_view language);

// Every record's callables under the containers `nodes` gives them (which
// ties C++ out-of-line definitions to their classes), each file read on
// `spread`'s workers.
OverloadTable build_overloads(const Array& results, const decltype(SymbolTables::nodes)& nodes,
                              const Spread& spread = {});

// One file's share of the callables in its own containers: for anything but
// cpp, keys that no other file shares.
void add_file_overloads(const Value& record, const decltype(SymbolTables::nodes)& nodes, OverloadTable& table);
void prune_overloads(OverloadTable& table);

// The number of arguments a call passes, read off its capped argument text
// (`args`, null when the call has none: read as no text);
// nullopt when the text was cut short.
std::optional<size_t> call_arg_count(const Value* args);

// Of the overloads of `hit` (a member named `name` of `parent`), the one
// that fits `args`, when exactly one does; else `hit`.
const SymbolId* pick_overload(const OverloadTable& table, std::string_view parent, std::string_view name,
                              const SymbolId* hit, size_t args);

ParamShape param_shape(const Value& node);

}  // namespace sorvo::cartograph2::resolution
