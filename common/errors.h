// Native failures and how they reach the host.
#pragma once
#include <stdexcept>
#include <string>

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

// Sets the Python error for the exception in flight; call inside catch(...)
// with the GIL held. Returns nullptr for convenient `return translate_current();`.
void* set_python_error_from_current();

}  // namespace sorvo
