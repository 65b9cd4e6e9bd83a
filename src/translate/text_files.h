// Reading and writing the text files of the LP and MPS translators.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace om {

// The whole file as text. Only regular files are read: a FIFO, device or socket is refused
// without reading (a read could wait for ever), and a directory fails with the system's error.
// Translation errors: "{system text} (os error {n})", "'{path}' is not a regular file",
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

// Creates or truncates the file (mode 0666 before the umask) and writes all of `text`,
// retrying interrupted writes and continuing short ones. Translation errors with the system's
// text, or "failed to write whole buffer" for a write that takes no byte. Opening a FIFO that
// has no reader fails instead of waiting.
Status write_text_file(const std::string& path, std::string_view text);

// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// What a string argument names: an existing regular file or directory (read as a file), some
// other existing entry (refused), or nothing (the string is the text).
enum class PathKind : uint8_t { ReadableEntry, OtherEntry, NotAPath };
PathKind classify_path(std::string_view text);

}  // namespace om
