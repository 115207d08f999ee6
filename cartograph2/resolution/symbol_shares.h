// The records' shares of the symbol tables, read ahead of the tables by a
// caller that has the records in their final form earlier (see
// read_symbol_shares in symbol_indexes.h).
#pragma once
#include <memory>

namespace sorvo::cartograph2::resolution {

struct SymbolShares;
struct SymbolSharesDeleter {
  void operator()(SymbolShares* s) const;
};
using SymbolSharesPtr = std::unique_ptr<SymbolShares, SymbolSharesDeleter>;

}  // namespace sorvo::cartograph2::resolution
