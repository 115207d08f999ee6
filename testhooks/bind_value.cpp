// Test hooks for the compact Value: copies, moves and container edits seen
// from the host.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstring>

#include "common/nb_support.h"
#include "common/value.h"

namespace nb = nanobind;
using sorvo::Value;

namespace {

void bind(nb::module_& m) {
  // A deep copy, the value it was moved into, what the move left behind and,
  // for a text, its C string's length and what take_string() hands out.
  m.def("value_copies", [](nb::handle h) {
    Value v = sorvo::nbs::from_py(h);
    Value copy = v;
    Value moved = std::move(v);
    nb::dict out;
    out["copy"] = sorvo::nbs::to_py(copy);
    out["moved"] = sorvo::nbs::to_py(moved);
    out["left"] = sorvo::nbs::to_py(v);
    out["equal"] = copy == moved;
    if (copy.is_string()) {
      out["c_len"] = std::strlen(copy.as_string().c_str());
      std::string taken = copy.take_string();
      out["taken"] = nb::bytes(taken.data(), taken.size());
      out["after_take"] = sorvo::nbs::to_py(copy);
    }
    return out;
  }, nb::arg("v").none());
  // Copies `v`, appends `extra` to every list and sets "added" in every
  // object of the copy; returns the original and the copy.
  m.def("value_copy_then_edit", [](nb::handle h, nb::handle extra) {
    Value v = sorvo::nbs::from_py(h);
    Value copy = v;
    Value add = sorvo::nbs::from_py(extra);
    auto edit = [&](auto& self, Value& x) -> void {
      if (x.is_array()) {
        for (Value& e : x.as_array()) self(self, e);
        x.as_array().push_back(add);
      } else if (x.is_object()) {
        for (auto& [k, e] : x.as_object()) self(self, e);
        x.as_object().set("added", add);
      }
    };
    edit(edit, copy);
    return nb::make_tuple(sorvo::nbs::to_py(v), sorvo::nbs::to_py(copy));
  });
  // Object edits in order: ("set", key, value), ("erase", key) or
  // ("push", key, value); returns the object's members as pairs.
  m.def("value_object_edits", [](nb::handle h, nb::handle edits) {
    Value v = sorvo::nbs::from_py(h);
    sorvo::Object& o = v.as_object();
    for (nb::handle e : edits) {
      std::string op = nb::cast<std::string>(e[0]), key = nb::cast<std::string>(e[1]);
      if (op == "set") o.set(key, sorvo::nbs::from_py(e[2]));
      else if (op == "push") o.push(key, sorvo::nbs::from_py(e[2]));
      else o.erase(key);
    }
    nb::list out;
    for (const auto& [k, x] : o) out.append(nb::make_tuple(nb::str(k.data(), k.size()), sorvo::nbs::to_py(x)));
    return out;
  });
  // List edits in order: ("insert", at, value), ("insert_own", at, first,
  // last) inserting a slice of the list itself, ("erase", first, last),
  // ("push_own", i) appending a copy of its own element i, ("shrink",).
  m.def("value_list_edits", [](nb::handle h, nb::handle edits) {
    Value v = sorvo::nbs::from_py(h);
    sorvo::Array& a = v.as_array();
    for (nb::handle e : edits) {
      std::string op = nb::cast<std::string>(e[0]);
      auto at = [&](int i) { return a.begin() + nb::cast<long>(e[i]); };
      if (op == "insert") a.insert(at(1), sorvo::nbs::from_py(e[2]));
      else if (op == "insert_own") a.insert(at(1), at(2), at(3));
      else if (op == "erase") a.erase(at(1), at(2));
      else if (op == "push_own") a.push_back(a[nb::cast<size_t>(e[1])]);
      else a.shrink_to_fit();
    }
    return sorvo::nbs::to_py(v);
  });
}

}  // namespace

SORVO_BINDER("_sorvo_testhooks", 20, bind);
