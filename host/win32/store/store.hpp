// The save's load and crash-safe store on Windows: what the rest of the
// Win32 host includes. Paths are UTF-8 in Windows form.
#pragma once

#include <string>

#include "host/platform.hpp"

namespace host::win32 {

// The whole file, with what it was when read (its identity, size, times
// and, for a small file, its bytes), so that a store can tell whether
// another program wrote it since.
FileBytes ReadWholeFile(const std::string& path);

// Writes a new file beside the target, with the target's DACL, attributes,
// creation time and named streams, flushes it and renames it over the
// target, after a last look, with writers shut out, that the target is still
// what `content` was read from; then flushes the folder. The target is always
// the old file or the new one, whole; on failure it is the old one and nothing
// is left beside it. Bytes that were not read from a file (no record of
// it) are stored without the last look.
void ReplaceFileContent(const std::string& path, const FileBytes& content);

}  // namespace host::win32
