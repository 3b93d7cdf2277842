// A save mapped copy-on-write, under a read lease where one can be had,
// instead of read into fresh memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/platform.hpp"

namespace host::posix {

// Below this size a save that cannot be leased is read rather than mapped,
// so that its bytes can be compared again before it is replaced.
inline constexpr std::uint64_t kReadWithoutLease = std::uint64_t{1} << 20;

// The file's bytes as a private writable mapping, or nothing when the file
// cannot be mapped so (empty, not a regular file, on a file system without
// mappings) or is at most kReadWithoutLease and cannot be leased (not this
// user's, a file system without leases); the caller then reads it. Errors
// of opening are left to that read as well. A file that another program
// holds open for writing is refused at once with error 70 where this user
// may lease it.
std::optional<FileBytes> MapNativeFile(const std::string& path);

}  // namespace host::posix
