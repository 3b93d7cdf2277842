// A launcher's own file (libraryfolders.vdf, a Lutris game file, Heroic's
// game settings), read only when it is a small regular file: anyone who can
// write the home can put a FIFO, a device, a kernel file or a huge file in
// its place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace launchers {

// Far above any launcher's file, which holds kilobytes.
inline constexpr std::size_t kLauncherFileLimit = std::size_t{4} << 20;

// The whole file, or nullopt when it is not a regular file (a link counts
// as what it leads to), cannot be read without waiting, or holds more than
// `limit` bytes. A file that reports a size of 0 is taken as empty without
// reading it: kernel files (/proc) report 0 and may block or be consumed by
// a read, and a launcher's empty file holds nothing anyway.
std::optional<std::string> ReadLauncherFile(
    const std::string& path, std::size_t limit = kLauncherFileLimit);

}  // namespace launchers
