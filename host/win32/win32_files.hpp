// The file primitives of the Win32 host. Paths are UTF-8 in Windows form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/platform.hpp"

namespace host::win32 {

// The first normal file (not hidden, not system, not a directory) that
// matches the path, looked up through FindFirstFileA.
ProbeResult ProbeFile(const std::string& path);

std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Writes a temporary file beside the target and moves it over the target:
// the old content stays whole until the new one is complete on disk.
void ReplaceFileContent(const std::string& path,
                        std::span<const std::uint8_t> bytes);

std::string CurrentDirectory();

}  // namespace host::win32
