// cipher: encrypt and decrypt for the agent's caches, and the primitives
// they are made of.
#include "cipher/py_cipher.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace pc = sorvo::cipher::pyapi;

namespace {

// The pc functions return a new reference, or null with a Python error pending. This takes over
// the reference without another increment and turns the null case into a throw, so each binding
// below stays one expression.
nb::object out(PyObject* o) { return sorvo::nbs::steal_or_throw(o); }

// Each argument is marked none() so that None reaches the native function instead of being turned
// away at the binding: encrypt(None) writes JSON null, while decrypt(None) gets the TypeError that
// names the argument.
void bind_cipher(nb::module_& m) {
  m.attr("_MAGIC") = nb::bytes(sorvo::cipher::MAGIC.data(), sorvo::cipher::MAGIC.size());
  m.def("encrypt", [](nb::handle obj) { return out(pc::encrypt(obj.ptr())); }, nb::arg("obj").none(),
        "Write a JSON-able value as an encrypted, integrity-tagged envelope.");
  m.def("decrypt", [](nb::handle data) { return out(pc::decrypt(data.ptr())); }, nb::arg("data").none(),
        "Read the value of an envelope (or of a plain JSON cache written before encryption).");
  m.def("_hmac", [](nb::handle data) { return out(pc::hmac(data.ptr())); }, nb::arg("data").none(),
        "HMAC-SHA256 of data under the cache key.");
  m.def("_keystream", [](nb::handle nonce, nb::handle n) { return out(pc::keystream(nonce.ptr(), n.ptr())); },
        nb::arg("nonce").none(), nb::arg("n").none(), "The first n keystream bytes for a nonce.");
  m.def("_xor", [](nb::handle a, nb::handle b) { return out(pc::xor_(a.ptr(), b.ptr())); }, nb::arg("a").none(),
        nb::arg("b").none(), "Byte-wise XOR of a with b, as long as a.");
}

}  // namespace

SORVO_BINDER("cipher", 100, bind_cipher);
