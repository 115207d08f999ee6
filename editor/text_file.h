// Whole-file text reads of project files for the editor's checks: strict
// UTF-8, with CR LF and a lone CR read as LF.
#pragma once
#include <optional>
#include <string>

namespace sorvo::editor {

// nullopt when the operating system refuses the read (missing file, no
// permission, a directory). Bytes that are not UTF-8 raise the host's
// UnicodeDecodeError (thrown as PythonError), so this needs the GIL.
std::optional<std::string> read_text_file(const std::string& fs_path);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string text);

// The text without one leading U+FEFF (the host's compiler refuses it).
std::string_view without_bom(std::string_view text);

}  // namespace sorvo::editor
