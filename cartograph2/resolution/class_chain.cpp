#include "cartograph2/resolution/class_chain.h"

#include <algorithm>
#include <array>
#include <vector>

namespace sorvo::cartograph2::resolution {

namespace {

using Members = decltype(SymbolTables::members_by_parent_and_name);

// A class's two lookups share its id's hash: the member key's hash is made
// from it and the method's, and the bases table hashes its ids alike.
struct ClassLookups {
  const ClassBases& class_bases;
  const Members& members;
  std::string_view method;
  size_t method_hash;

  ClassLookups(const ClassBases& bases, const Members& m, std::string_view method)
      : class_bases(bases), members(m), method(method), method_hash(StringHash{}(method)) {}
  const SymbolId* member_of(std::string_view id, size_t id_hash) const {
    return members.find_hashed(PairView(id, method), id_hash, method_hash);
  }
  const std::vector<SymbolId>* bases_of(std::string_view id, size_t id_hash) const {
    const size_t at = class_bases.position_hashed(id, id_hash);
    return at == ClassBases::npos ? nullptr : &class_bases[at].second;
  }
};

// A stack of views held in place while it is short (chains are), spilling
// to the heap beyond that.
class ViewStack {
 public:
  bool empty() const { return n_ == 0 && spill_.empty(); }
  void push(std::string_view v) {
    if (n_ < few_.size()) few_[n_++] = v;
    else spill_.push_back(v);
  }
  // Only ever spilt once the few are full, so the spill is the top.
  std::string_view pop() {
    if (spill_.empty()) return few_[--n_];
    const std::string_view v = spill_.back();
    spill_.pop_back();
    return v;
  }
  // Pushes the bases right to left: the first is taken next.
  void push_reversed(const std::vector<SymbolId>& bases) {
    for (auto it = bases.rbegin(); it != bases.rend(); ++it) push(*it);
  }

 private:
  std::array<std::string_view, 16> few_;
  size_t n_ = 0;
  std::vector<std::string_view> spill_;
};

// The walk on from the classes on `stack` (the next on top), each class
// tested against `visited(id)` (true when it was seen before, marking it
// seen otherwise). An explicit stack: the reachable class graph can be far
// deeper than one inheritance line. Visited is tested when an id is taken,
// which gives the order of a recursive pre-order walk.
template <class Visited>
const SymbolId* walk(ViewStack& stack, const ClassLookups& look, Visited&& visited) {
  while (!stack.empty()) {
    const std::string_view id = stack.pop();
    if (visited(id)) continue;
    const size_t h = StringHash{}(id);
    if (const SymbolId* hit = look.member_of(id, h)) return hit;
    if (const auto* bases = look.bases_of(id, h)) stack.push_reversed(*bases);
  }
  return nullptr;
}

}  // namespace

const SymbolId* _resolve_on_class_chain(std::string_view cls_id, std::string_view method,
                                        const ClassBases& class_bases, const Members& members, SeenSet& seen) {
  ViewStack stack;
  stack.push(cls_id);
  return walk(stack, ClassLookups(class_bases, members, method),
              [&](std::string_view id) { return !seen.insert(id).second; });
}

const SymbolId* resolve_on_class_chain(std::string_view cls_id, std::string_view method,
                                       const ClassBases& class_bases, const Members& members) {
  // Most lookups end on the class itself or on a class without bases.
  const ClassLookups look(class_bases, members, method);
  const size_t h = StringHash{}(cls_id);
  if (const SymbolId* hit = look.member_of(cls_id, h)) return hit;
  const auto* bases = look.bases_of(cls_id, h);
  if (!bases || bases->empty()) return nullptr;
  // Chains are short: the classes seen are scanned until there are many.
  std::array<std::string_view, 32> few;
  size_t n_few = 0;
  few[n_few++] = cls_id;
  SeenSet many;
  auto visited = [&](std::string_view id) {
    if (n_few < few.size()) {
      if (std::find(few.begin(), few.begin() + n_few, id) != few.begin() + n_few) return true;
      few[n_few++] = id;
      return false;
    }
    if (many.empty()) many.insert(few.begin(), few.end());
    return !many.insert(id).second;
  };
  ViewStack stack;
  stack.push_reversed(*bases);
  return walk(stack, look, visited);
}

}  // namespace sorvo::cartograph2::resolution
