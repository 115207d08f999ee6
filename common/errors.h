// Native failures and how they reach the host.
#pragma once
#include <stdexcept>
#include <string>
#include <utility>

namespace sorvo {

// A walk went deeper than the host allows (or the thread's stack ran low).
// Reaches the host as its own RecursionError.
struct RecursionLimitError : std::runtime_error {
  RecursionLimitError() : std::runtime_error("maximum recursion depth exceeded") {}
};

// A Python exception is already set (raised while calling back into the host).
struct PythonError : std::exception {
  const char* what() const noexcept override { return "Python error"; }
};

// Bad input from the host: reaches it as ValueError / TypeError.
struct ValueError : std::runtime_error { using std::runtime_error::runtime_error; };
struct TypeError : std::runtime_error { using std::runtime_error::runtime_error; };
// A required record key is missing: reaches the host as KeyError(key).
struct KeyError : std::runtime_error { using std::runtime_error::runtime_error; };
// An operating-system call failed on a path: reaches the host as OSError
// (the errno's subclass) with that file name.
struct OsError : std::runtime_error {
  OsError(int err, std::string path) : std::runtime_error("os error"), err(err), path(std::move(path)) {}
  int err;
  std::string path;
};

// Sets the Python error for the exception in flight; call inside catch(...)
// with the GIL held. Returns nullptr for convenient `return translate_current();`.
void* set_python_error_from_current();

// Runs f, the body of a host-facing function that returns a new reference:
// an exception becomes the host's error through set_error (called inside
// the handler) and the result nullptr.
template <class SetError, class F>
auto guarded_by(SetError&& set_error, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    set_error();
    return nullptr;
  }
}

}  // namespace sorvo
