#pragma once
// The text of an SQL statement from a file or standard input, as UTF-8. Files the window saves
// are Windows-1252 with CRLF; files from other editors are often UTF-8 (with or without a byte
// order mark). Text that is valid UTF-8 is taken as such, anything else as Windows-1252, which
// is what the window does with its own files; a statement in Windows-1252 that happens to be
// valid UTF-8 as well needs two or more non-ASCII characters in a rare order, as "Ã¤".
// Line ends become LF; text after a NUL byte is cut off, as the window does.
#include <string>

namespace kalviotool {

// "-" reads standard input. Throws Error naming the file when it cannot be read.
std::string readStatement(const std::string& path);
// The decoding alone, for bytes read already.
std::string decodeStatement(std::string bytes);

} // namespace kalviotool
