// The editor's boundary with the host: argument checks that answer with error
// records, and the host's own errors for failed file-system calls. All of it
// needs the GIL.
#pragma once
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "editor/create_delete.h"

namespace sorvo::editor::pyargs {

// {"error": text}; text is UTF-8 with escaped file-system bytes.
PyObject* error_record(std::string_view text);

// A path argument (str or path-like) as file-system bytes; nullopt with
// `error` set to the refusal for a non-text value or an embedded NUL.
std::optional<std::string> path_arg(PyObject* o, const char* name, std::string& error);

// Text arguments as UTF-8; nullopt for a value that is not a str. A str
// that UTF-8 cannot hold raises the host's UnicodeEncodeError (PythonError).
std::optional<std::string> text_arg(PyObject* o);

// os.fsdecode of file-system bytes; new reference (throws PythonError).
PyObject* fs_str(std::string_view bytes);

// Sets the host's OSError (the errno's subclass, with the file name) and
// throws PythonError.
[[noreturn]] void raise_os_error(const FsFailure& f);
// Sets the UnicodeDecodeError that strict UTF-8 decoding of raw gives, and
// throws PythonError.
[[noreturn]] void raise_decode_error(std::string_view raw);
// str() of the host's OSError for the failure.
std::string os_error_text(const FsFailure& f);

}  // namespace sorvo::editor::pyargs
