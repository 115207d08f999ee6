// Argument and result conversions shared by the editor's binding files.
#pragma once
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/nb_support.h"
#include "editor/compile_check.h"
#include "editor/py_args.h"

namespace sorvo::editor::host {

namespace nb = nanobind;

// Takes a new reference, raising the host's error set for a null one.
inline nb::object own(PyObject* o) { return sorvo::nbs::steal_or_throw(o); }

// The editor's refusal record {"error": text}.
inline nb::object refusal(std::string_view text) { return own(pyargs::error_record(text)); }

// os.fsencode(os.fspath(p)).
inline std::string path(nb::handle p) {
  try {
    return sorvo::py::fs_bytes(p.ptr());
  } catch (const sorvo::PythonError&) {
    throw nb::python_error();
  }
}

// A path's bytes back as the host's str.
inline nb::object fs_str(const std::string& bytes) {
  return sorvo::nbs::steal_or_throw(
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// Runs core code that may leave a host error set (PythonError) and raises it.
template <class F>
auto call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const sorvo::PythonError&) {
    throw nb::python_error();
  }
}

// A host text as UTF-8, or nullopt when it cannot be encoded (lone
// surrogates); anything but a str is a TypeError naming `what`.
inline std::optional<std::string> utf8(nb::handle text, const char* what) {
  if (!PyUnicode_Check(text.ptr()))
    throw nb::type_error((std::string(what) + " must be str, not " + Py_TYPE(text.ptr())->tp_name).c_str());
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
  if (!s) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(s, static_cast<size_t>(n));
}

// A checker's errors as a list of (message, line) tuples; None when the
// checker did not run.
inline nb::object checker_errors(const std::optional<CheckerErrors>& errors) {
  if (!errors) return nb::none();
  nb::list out;
  for (const auto& [msg, line] : *errors) out.append(nb::make_tuple(nb::str(msg.data(), msg.size()), line));
  return out;
}

}  // namespace sorvo::editor::host
