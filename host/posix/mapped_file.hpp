// A save mapped copy-on-write under a read lease, instead of read into
// fresh memory.
#pragma once

#include <optional>
#include <string>

#include "host/platform.hpp"

namespace host::posix {

// The file's bytes as a private writable mapping, or nothing when the file
// cannot be mapped so (empty, not a regular file, on a file system without
// leases or mappings, not this user's); the caller then reads it. Errors of
// opening are left to that read as well. A file that another program holds
// open for writing is refused at once with error 70.
std::optional<FileBytes> MapNativeFile(const std::string& path);

}  // namespace host::posix
